# The README against the tree it describes.
add_test(NAME readme_facts
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-readme.sh ${PROJECT_SOURCE_DIR} $<TARGET_FILE:greyscribe>
                 $<TARGET_FILE:greypaint>)
set_tests_properties(readme_facts PROPERTIES TIMEOUT 30)
