# AP alarms and the pieces of the alarm mail.
ac_add_unit_test(alarm_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/alarm_test.cpp
  LIBS ac_alarm ac_test_support)
target_include_directories(alarm_test PRIVATE ${PROJECT_SOURCE_DIR}/cbb/ac_wtpv2/ac_local)
