ac_add_unit_test(records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_report_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/records_tables_test.cpp
  LIBS ac_records)
