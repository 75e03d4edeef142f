# The big-PNG decoder called directly: a table of PNG variants against the
# fallback and first decoders, malformed headers, hostile files, and the
# rule that sends a file past the small decoders, at each edge.
set(GREY_FMTBIG_DIR ${CMAKE_CURRENT_LIST_DIR})
find_package(ZLIB REQUIRED)
add_executable(formats_big_tests ${GREY_FMTBIG_DIR}/test_bigpng.cpp)
target_include_directories(formats_big_tests PRIVATE ${SOIL_INCLUDE_DIR})
target_link_libraries(formats_big_tests PRIVATE formats_big load_fallback grey_test_support ZLIB::ZLIB ${SOIL_LIBRARY}
                      GTest::gtest_main)
gtest_discover_tests(formats_big_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS formats)
