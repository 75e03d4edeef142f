# HEIF/AVIF, JPEG XL and JPEG 2000 decoders and header readers, on the
# committed files Debian's encoders made (tests/fixtures/make.py).
set(FORMATS_B_DIR ${CMAKE_CURRENT_LIST_DIR})
add_executable(formats_b_tests ${FORMATS_B_DIR}/Encoded.cpp ${FORMATS_B_DIR}/test_formats_b.cpp
                               ${FORMATS_B_DIR}/test_hostile_b.cpp)
target_include_directories(formats_b_tests PRIVATE ${FORMATS_B_DIR})
target_compile_definitions(formats_b_tests PRIVATE FORMATS_B_FILES="${FORMATS_B_DIR}/files")
target_link_libraries(formats_b_tests PRIVATE formats_b grey_test_support GTest::gtest_main)
# stb's reader trips the shadow warning; it is not ours to fix.
set_source_files_properties(${FORMATS_B_DIR}/Encoded.cpp PROPERTIES COMPILE_OPTIONS "-Wno-shadow")
gtest_discover_tests(formats_b_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES TEST_PREFIX "formats_b.")
# Thread creation refused in a child, as the helper's filter will refuse it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FORMATS_B_SECCOMP REQUIRED IMPORTED_TARGET libseccomp)
target_link_libraries(formats_b_tests PRIVATE PkgConfig::FORMATS_B_SECCOMP)
