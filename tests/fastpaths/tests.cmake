# The fast paths of the export, the grey conversion and the reader, checked
# against the plain definitions where speed opened new ways to be wrong.
add_executable(fastpath_tests ${CMAKE_CURRENT_LIST_DIR}/test_reader_fast.cpp ${CMAKE_CURRENT_LIST_DIR}/test_layout_rows.cpp
               ${CMAKE_CURRENT_LIST_DIR}/test_grey_fast.cpp ${CMAKE_CURRENT_LIST_DIR}/test_give_back.cpp)
target_link_libraries(fastpath_tests PRIVATE converter_logic loader_reader GTest::gtest_main)
gtest_discover_tests(fastpath_tests DISCOVERY_TIMEOUT 60)
