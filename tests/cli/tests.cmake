# The command line, the streams and the end of both programs as a script or a
# user meets them: options, standard input, standard error, no window, a
# window destroyed from outside, signals.
set(GREY_CLI_DIR ${CMAKE_CURRENT_LIST_DIR})

add_executable(cli_unit_tests ${GREY_CLI_DIR}/test_cli_unit.cpp ${GREY_CLI_DIR}/test_cli_options.cpp)
target_link_libraries(cli_unit_tests PRIVATE image_decode image_core viewer_gl loader_reader GTest::gtest_main)
gtest_discover_tests(cli_unit_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)

add_executable(cli_e2e_tests ${GREY_CLI_DIR}/test_cli_e2e.cpp)
add_dependencies(cli_e2e_tests greyscribe greypaint greydecode)
target_link_libraries(cli_e2e_tests PRIVATE grey_test_support util GTest::gtest_main)
target_compile_definitions(cli_e2e_tests PRIVATE
  GREY_PROJECT_VERSION="${PROJECT_VERSION}"
  GREY_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  FAKE_HELPER_PATH="$<TARGET_FILE:fake_greydecode>")
add_dependencies(cli_e2e_tests fake_greydecode)
gtest_discover_tests(cli_e2e_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 120 LABELS e2e)

# The files -o writes, whole or absent, with the mode a redirection gives;
# --quiet; the messages as a user at a terminal reads them; --size.
add_executable(cli_output_tests ${GREY_CLI_DIR}/test_outputs.cpp ${GREY_CLI_DIR}/test_messages.cpp
                                ${GREY_CLI_DIR}/test_size.cpp ${GREY_CLI_DIR}/test_streamed.cpp)
add_dependencies(cli_output_tests greyscribe greypaint greydecode fake_greydecode)
target_link_libraries(cli_output_tests PRIVATE grey_test_support util GTest::gtest_main)
target_compile_definitions(cli_output_tests PRIVATE
  GREY_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  FAKE_HELPER_PATH="$<TARGET_FILE:fake_greydecode>")
gtest_discover_tests(cli_output_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 120 LABELS e2e)
