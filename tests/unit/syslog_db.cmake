# apmgrd's reads and deletes of the log database that logkeeperd keeps.
ac_add_unit_test(syslog_db_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/syslog_db_test.cpp
  LIBS ac_log_sql ac_test_support PkgConfig::SQLITE3)
