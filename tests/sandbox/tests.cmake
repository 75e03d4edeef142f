# The decoder helper's sandbox: a misbehaving helper (built here only, never
# installed) put where a copy of greyscribe looks for its helper, and the
# real helper's state while it decodes.
set(SANDBOX_DIR ${CMAKE_CURRENT_LIST_DIR})

add_executable(evil_decoder ${SANDBOX_DIR}/evil_decoder.cpp)
target_link_libraries(evil_decoder PRIVATE load_sandbox load_answer)

add_executable(sandbox_probe ${SANDBOX_DIR}/sandbox_probe.cpp)
add_dependencies(sandbox_probe greydecode)
target_link_libraries(sandbox_probe PRIVATE image_decode)

# A decoder module that refuses every file, for the helper's second try.
add_library(refusing_module MODULE ${SANDBOX_DIR}/refusing_module.cpp)
target_include_directories(refusing_module PRIVATE ${PROJECT_SOURCE_DIR}/image/load)

add_executable(sandbox_tests ${SANDBOX_DIR}/test_sandbox.cpp)
add_dependencies(sandbox_tests greyscribe greydecode evil_decoder sandbox_probe refusing_module)
# Where an installed program finds its helper, relative to its own folder.
file(RELATIVE_PATH sandbox_helper_from_bindir ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBEXECDIR}/greytools)
target_compile_definitions(sandbox_tests PRIVATE
  HELPER_FROM_BINDIR="${sandbox_helper_from_bindir}"
  EVIL_DECODER_PATH="$<TARGET_FILE:evil_decoder>"
  SANDBOX_PROBE_PATH="$<TARGET_FILE:sandbox_probe>"
  WINDOW_MODULE_PATH="$<TARGET_FILE:greywindow>"
  HELPER_PATH="$<TARGET_FILE:greydecode>"
  REFUSING_MODULE_PATH="$<TARGET_FILE:refusing_module>")
target_link_libraries(sandbox_tests PRIVATE load_answer grey_test_support GTest::gtest_main ${CMAKE_DL_LIBS})
gtest_discover_tests(sandbox_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS e2e)
