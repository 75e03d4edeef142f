# Each decoder's memory need (image/load/Decoders.def) held to what the
# decoder takes: its most demanding kind of file (tests/fixtures/needs)
# decodes in a child whose private writable memory may grow by no more than
# the need times the picture, and a little.
set(NEEDS_DIR ${CMAKE_CURRENT_LIST_DIR})
add_executable(needs_tests ${NEEDS_DIR}/test_needs.cpp)
target_compile_definitions(needs_tests PRIVATE NEEDS_FILES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/needs")
target_link_libraries(needs_tests PRIVATE formats_a formats_b load_core load_fallback grey_test_support GTest::gtest_main)
gtest_discover_tests(needs_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 120 LABELS formats)
