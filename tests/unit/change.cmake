# Change dispatcher, write queue and AP rows, on real database files in a
# scratch root. The writer thread runs for ever, so its test has a program
# of its own.
set(_change_util ${CMAKE_CURRENT_LIST_DIR}/change_test_util.cpp)
ac_add_unit_test(change_dispatch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/change_dispatch_test.cpp ${_change_util}
  LIBS ac_change ac_test_support)
ac_add_unit_test(change_rows_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/change_rows_test.cpp ${_change_util}
  LIBS ac_change ac_test_support)
ac_add_unit_test(change_writer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/change_writer_test.cpp ${_change_util}
  LIBS ac_change ac_test_support)
