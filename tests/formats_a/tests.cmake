# The decoders of formats_a (WebP, TIFF, GIF, PNM) called directly, on
# the committed fixtures Debian's encoders made (tests/fixtures/make.py).
set(GREY_FMTA_DIR ${CMAKE_CURRENT_LIST_DIR})
set(GREY_FMTA_SOURCES ${GREY_FMTA_DIR}/Tools.cpp ${GREY_FMTA_DIR}/test_gif.cpp ${GREY_FMTA_DIR}/test_pnm.cpp ${GREY_FMTA_DIR}/test_tiff.cpp ${GREY_FMTA_DIR}/test_webp.cpp)
find_library(GREY_FMTA_GIF_LIBRARY gif REQUIRED)
add_executable(formats_a_tests ${GREY_FMTA_SOURCES})
target_include_directories(formats_a_tests PRIVATE ${GREY_FMTA_DIR})
# The fallback decoder, to hold the routed formats to its pixels; giflib's
# encoder writes the GIFs no command-line tool makes.
target_link_libraries(formats_a_tests PRIVATE formats_a load_fallback grey_test_support ${GREY_FMTA_GIF_LIBRARY}
                      GTest::gtest_main)
gtest_discover_tests(formats_a_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES LABELS formats)
