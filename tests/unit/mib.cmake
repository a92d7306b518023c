ac_add_unit_test(ac_mib_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ac_mib_test.cpp
  LIBS ac_mib)
