# Host platform: program starts, process signals, the configuration command.
ac_add_unit_test(platform_proc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_proc_test.cpp
  LIBS ac_platform ac_test_support)
