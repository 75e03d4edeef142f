# Hostile and unusual picture files: the decoder's protection, the header
# check, the fallback decoder's variants.
set(GREY_DECODE_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(grey_bad_files STATIC ${GREY_DECODE_DIR}/BadFiles.cpp ${GREY_DECODE_DIR}/Variants.cpp)
target_include_directories(grey_bad_files PUBLIC ${GREY_DECODE_DIR})
target_link_libraries(grey_bad_files PUBLIC grey_test_support)
target_compile_definitions(grey_bad_files PUBLIC GREY_DECODE_FILES="${GREY_DECODE_DIR}/files")

# Helpers for looking at a file by hand: load it as greyscribe does; write the
# bad files into a folder.
add_executable(decode_probe ${GREY_DECODE_DIR}/decode_probe.cpp)
target_link_libraries(decode_probe PRIVATE image_decode)
add_executable(write_bad_files ${GREY_DECODE_DIR}/write_bad_files.cpp)
target_link_libraries(write_bad_files PRIVATE grey_bad_files)

add_executable(decode_unit_tests ${GREY_DECODE_DIR}/test_decode_unit.cpp)
target_link_libraries(decode_unit_tests PRIVATE load_answer load_fallback grey_bad_files GTest::gtest_main)
target_compile_definitions(decode_unit_tests PRIVATE GREY_ROUTE_FILES="${PROJECT_SOURCE_DIR}/tests/routing/files")
gtest_discover_tests(decode_unit_tests DISCOVERY_TIMEOUT 60)

add_executable(decode_e2e_tests ${GREY_DECODE_DIR}/test_decode_e2e.cpp)
add_dependencies(decode_e2e_tests greyscribe greydecode)
target_link_libraries(decode_e2e_tests PRIVATE load_answer grey_bad_files GTest::gtest_main)
gtest_discover_tests(decode_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS e2e)

# SOIL given the file's bytes, as the sandboxed helper gives them, against
# SOIL given its name, on every file the tests know.
add_executable(soil_bytes_tests ${GREY_DECODE_DIR}/test_soil_bytes.cpp)
target_include_directories(soil_bytes_tests PRIVATE ${SOIL_INCLUDE_DIR})
target_compile_definitions(soil_bytes_tests PRIVATE GREY_ROUTE_FILES="${PROJECT_SOURCE_DIR}/tests/routing/files")
target_link_libraries(soil_bytes_tests PRIVATE grey_bad_files load_answer ${SOIL_LIBRARY} GTest::gtest_main)
gtest_discover_tests(soil_bytes_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
