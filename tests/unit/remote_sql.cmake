# apremoted's store of slaves, clients and sessions with its statistics, and
# the slave firmware upgrade (with a fake registry, timers and link).
ac_add_unit_test(remote_sql_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_sql_test.cpp
  LIBS ac_remote_link ac_test_support)
ac_add_unit_test(remote_upgrade_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_upgrade_test.cpp
  LIBS ac_remote_link ac_test_support)
