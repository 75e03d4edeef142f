# The loading module: its parts as data (the sniffer, the header parsers,
# the routing plan, the protocol), and every reason a load can end with,
# through the real loading path.
set(LOAD_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})

add_executable(load_unit_tests ${LOAD_TESTS_DIR}/test_load_unit.cpp)
target_link_libraries(load_unit_tests PRIVATE load_answer grey_test_support GTest::gtest_main)
gtest_discover_tests(load_unit_tests DISCOVERY_TIMEOUT 60)

add_executable(fake_greydecode ${LOAD_TESTS_DIR}/fake_greydecode.cpp)
target_link_libraries(fake_greydecode PRIVATE load_core)

add_executable(load_reason_tests ${LOAD_TESTS_DIR}/test_load_reasons.cpp)
add_dependencies(load_reason_tests decode_probe fake_greydecode greydecode)
target_compile_definitions(load_reason_tests PRIVATE
  DECODE_PROBE_PATH="$<TARGET_FILE:decode_probe>"
  FAKE_HELPER_PATH="$<TARGET_FILE:fake_greydecode>")
target_link_libraries(load_reason_tests PRIVATE load_answer grey_test_support GTest::gtest_main)
gtest_discover_tests(load_reason_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS e2e)

# No decoder library is even loaded into greyscribe: it reads headers with
# its own parsers; every decoder lives in the helper.
add_test(NAME greyscribe_links_no_decoder
         COMMAND sh -c "! readelf -d \"$1\" | grep NEEDED | grep -i -E 'soil|webp|tiff|gif|netpbm|heif|jxl|openjp|png|spng|avif|jpeg'"
                 sh $<TARGET_FILE:greyscribe>)
set_tests_properties(greyscribe_links_no_decoder PROPERTIES TIMEOUT 30)
# Nor the window's libraries, in either program: they come with the window
# module, loaded when a window opens. The helper links none of its decoders:
# it loads those of the file's format from their modules.
add_test(NAME programs_link_no_window
         COMMAND sh -c "for p in \"$@\"; do readelf -d \"$p\" | grep NEEDED | grep -i -E 'glut|libGL|libX11|libxcb|SOIL' && exit 1; done; exit 0"
                 sh $<TARGET_FILE:greyscribe> $<TARGET_FILE:greypaint>)
add_test(NAME helper_links_no_decoder
         COMMAND sh -c "! readelf -d \"$1\" | grep NEEDED | grep -i -E 'soil|webp|tiff|gif|netpbm|heif|jxl|openjp|png|jpeg|libGL|X11'"
                 sh $<TARGET_FILE:greydecode>)
set_tests_properties(programs_link_no_window helper_links_no_decoder PROPERTIES TIMEOUT 30)
# Nor does greyscribe hold any code that reads a picture's header or plans
# its decoders (the checks the format table names among them): the helper
# answers what a file is.
add_test(NAME greyscribe_reads_no_header
         COMMAND sh -c "nm -C \"$1\" > \"$2\" && ! grep -E 'ReadHeader|PlanDecoders|AnswerHeader|JpegHasScan|route_check::|png_format::|pnm::|tiff_format::|webp::|gif::|heif::|jxl::|jp2::' \"$2\""
                 sh $<TARGET_FILE:greyscribe> ${CMAKE_CURRENT_BINARY_DIR}/greyscribe.symbols)
set_tests_properties(greyscribe_reads_no_header PROPERTIES TIMEOUT 30)

add_executable(formats_e2e_tests ${LOAD_TESTS_DIR}/test_formats_e2e.cpp)
add_dependencies(formats_e2e_tests greyscribe greydecode)
target_link_libraries(formats_e2e_tests PRIVATE grey_test_support GTest::gtest_main)
gtest_discover_tests(formats_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS e2e)

# Files the helper's answer once read wrong, byte edits of committed fixtures.
add_executable(answer_e2e_tests ${LOAD_TESTS_DIR}/test_answer_e2e.cpp)
add_dependencies(answer_e2e_tests greyscribe greydecode)
target_compile_definitions(answer_e2e_tests PRIVATE ROUTE_FILES_DIR="${PROJECT_SOURCE_DIR}/tests/routing/files"
                                                   ANSWER_FILES_DIR="${LOAD_TESTS_DIR}/files"
                                                   CLI_FILES_DIR="${PROJECT_SOURCE_DIR}/tests/cli/files")
target_link_libraries(answer_e2e_tests PRIVATE grey_test_support GTest::gtest_main)
gtest_discover_tests(answer_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS e2e)
