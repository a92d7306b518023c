# Host platform libraries (libCfm, libcommon, libvos_util, libnvram).
ac_add_unit_test(platform_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/platform_test.cpp
  LIBS ac_platform ac_platform_core ac_test_support)
