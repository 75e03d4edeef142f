# The libpng decoder called directly: a table of PNG variants against the
# fallback decoder and SOIL, malformed headers, hostile files, and the
# rule that sends a file past the small decoders, at each edge.
set(GREY_FMTPNG_DIR ${CMAKE_CURRENT_LIST_DIR})
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
add_executable(formats_png_tests ${GREY_FMTPNG_DIR}/test_png.cpp)
target_include_directories(formats_png_tests PRIVATE ${SOIL_INCLUDE_DIR})
target_link_libraries(formats_png_tests PRIVATE formats_png load_fallback grey_test_support PNG::PNG ZLIB::ZLIB ${SOIL_LIBRARY}
                      GTest::gtest_main)
gtest_discover_tests(formats_png_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS formats)
