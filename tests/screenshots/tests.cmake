# The screenshots: those under docs/ and those the demo's headless steps make
# with the programs built here, each checked against the sample picture.
set(SHOTS_DIR ${CMAKE_CURRENT_LIST_DIR})
find_path(SHOTS_STB_DIR stb/stb_image.h REQUIRED)
add_executable(shot_check ${SHOTS_DIR}/shot_check.cpp)
target_include_directories(shot_check SYSTEM PRIVATE ${SHOTS_STB_DIR})
target_link_libraries(shot_check PRIVATE grey_test_support)

add_test(NAME docs_screenshots
         COMMAND sh ${SHOTS_DIR}/check-shots.sh docs $<TARGET_FILE:makesample> $<TARGET_FILE:shot_check>
                 ${PROJECT_SOURCE_DIR}/docs)
set_tests_properties(docs_screenshots PROPERTIES TIMEOUT 30)
add_test(NAME demo_screenshots
         COMMAND sh ${SHOTS_DIR}/check-shots.sh demo $<TARGET_FILE:makesample> $<TARGET_FILE:shot_check>
                 ${PROJECT_SOURCE_DIR}/scripts/demo.sh ${CMAKE_BINARY_DIR})
set_tests_properties(demo_screenshots PROPERTIES TIMEOUT 120 LABELS e2e)
# The demo's steps need every program they run built.
add_dependencies(shot_check greyscribe greypaint makesample xdrive)
if(GREY_SANITIZE)
  # Mesa's driver leaks and unloads itself at exit; see the test harness.
  set_tests_properties(demo_screenshots PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
