# Every picture as its format means it: committed files made by Debian's
# encoders (files/make.sh), each against its reference decoder's picture,
# through the decoders and through the real greyscribe.
set(FIDELITY_DIR ${CMAKE_CURRENT_LIST_DIR})
add_executable(fidelity_tests ${FIDELITY_DIR}/test_fidelity.cpp)
add_dependencies(fidelity_tests greyscribe greydecode)
target_compile_definitions(fidelity_tests PRIVATE FIDELITY_FILES="${FIDELITY_DIR}/files")
target_link_libraries(fidelity_tests PRIVATE load_answer formats_a formats_b formats_jpeg grey_test_support GTest::gtest_main)
gtest_discover_tests(fidelity_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_PREFIX "fidelity."
                     PROPERTIES TIMEOUT 120 LABELS e2e)
