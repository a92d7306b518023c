# The portal ads' login pages and the safe forms of their texts.
ac_add_unit_test(portal_page_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_page_test.cpp
  LIBS ac_portal_page ac_test_support)
target_compile_definitions(portal_page_test PRIVATE AC_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
# The same tests on the cloud edition's build of the generator.
ac_add_unit_test(portal_page_cloud_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_page_test.cpp
  LIBS ac_portal_page_cloud ac_test_support)
target_compile_definitions(portal_page_cloud_test PRIVATE AC_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
