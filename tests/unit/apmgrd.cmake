# apmgrd's control-socket dispatcher table and AP-operation handlers.
ac_add_unit_test(apmgrd_dispatch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_dispatch_test.cpp
  LIBS ac_apmgrd_link)
