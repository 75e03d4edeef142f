# The routing table's tests: unit tests of the table and of the fallback on
# each variant, and the real greyscribe on them under Xvfb.
find_package(JPEG REQUIRED)
set(ROUTING_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(routing_files STATIC ${ROUTING_DIR}/VariantFiles.cpp)
target_include_directories(routing_files PUBLIC ${ROUTING_DIR})
target_link_libraries(routing_files PUBLIC grey_test_support JPEG::JPEG)

add_executable(routing_tests ${ROUTING_DIR}/test_route.cpp)
target_compile_definitions(routing_tests PRIVATE ROUTE_FILES_DIR="${ROUTING_DIR}/files")
target_link_libraries(routing_tests PRIVATE load_answer load_fallback routing_files GTest::gtest_main)
gtest_discover_tests(routing_tests DISCOVERY_TIMEOUT 60)

add_executable(routing_e2e_tests ${ROUTING_DIR}/test_route_e2e.cpp)
add_dependencies(routing_e2e_tests greyscribe)
target_compile_definitions(routing_e2e_tests PRIVATE ROUTE_FILES_DIR="${ROUTING_DIR}/files")
target_include_directories(routing_e2e_tests PRIVATE ${SOIL_INCLUDE_DIR})
target_link_libraries(routing_e2e_tests PRIVATE load_answer routing_files ${SOIL_LIBRARY} GTest::gtest_main)
gtest_discover_tests(routing_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS e2e)

# The plans the routing makes for every test file, held to the committed
# listing (plans.txt, written by make-plans.sh through print_plans).
add_library(plan_listing STATIC ${ROUTING_DIR}/PlanListing.cpp)
target_include_directories(plan_listing PUBLIC ${ROUTING_DIR})
target_link_libraries(plan_listing PUBLIC load_answer routing_files)
add_executable(print_plans ${ROUTING_DIR}/print_plans.cpp)
target_link_libraries(print_plans PRIVATE plan_listing)
add_executable(plan_tests ${ROUTING_DIR}/test_plans.cpp)
target_compile_definitions(plan_tests PRIVATE GREY_TESTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(plan_tests PRIVATE plan_listing GTest::gtest_main)
gtest_discover_tests(plan_tests DISCOVERY_TIMEOUT 60)
