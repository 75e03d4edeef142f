# Our own JPEG decoder called directly: its arithmetic at the edges (IDCT
# clamping and wrapping, upsampling borders, colour conversion), and the
# committed files of tests/fixtures/ownjpeg (every sampling, odd sizes,
# restart intervals, cut scans) against SOIL's own decode, bit for bit.
set(GREY_FMTOWNJPEG_DIR ${CMAKE_CURRENT_LIST_DIR})
add_executable(formats_ownjpeg_tests ${GREY_FMTOWNJPEG_DIR}/test_ownjpeg.cpp)
target_include_directories(formats_ownjpeg_tests PRIVATE ${SOIL_INCLUDE_DIR})
target_link_libraries(formats_ownjpeg_tests PRIVATE formats_ownjpeg grey_test_support ${SOIL_LIBRARY} GTest::gtest_main)
gtest_discover_tests(formats_ownjpeg_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS formats)
