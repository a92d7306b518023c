# apremoted's slave firmware upgrade, with a fake registry, timers and link.
ac_add_unit_test(remote_upgrade_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_upgrade_test.cpp
  LIBS remote_upgrade ac_test_support)
