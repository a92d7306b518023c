ac_add_unit_test(ac_mib_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ac_mib_test.cpp
  LIBS ac_mib)
# Its listing test reads the operators' listing of the built-in models.
target_compile_definitions(ac_mib_test PRIVATE AC_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
