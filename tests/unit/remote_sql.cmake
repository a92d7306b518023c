# apremoted's store of slaves, clients and sessions, and its statistics.
ac_add_unit_test(remote_sql_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_sql_test.cpp
  LIBS remote_sql ac_test_support)
