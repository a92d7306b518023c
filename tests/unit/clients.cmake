# The client table and the client history (sessions, clean-up), with a
# settable clock, on a scratch root.
ac_add_unit_test(clients_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clients_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sql_test_util.cpp
  LIBS ac_apmgrd_link ac_test_support)
