# Configuration database: connections and helpers, schema and upgrade, quoting
# and MAC parsing; and the cloud edition's ap_basic layout.
ac_add_unit_test(sql_schema_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sql_schema_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sql_test_util.cpp
  LIBS ac_sql ac_test_support)
ac_add_unit_test(sql_conn_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sql_conn_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sql_test_util.cpp
  LIBS ac_sql ac_test_support)
ac_add_unit_test(sql_text_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sql_text_test.cpp LIBS ac_sql)
ac_add_unit_test(sql_cloud_schema_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sql_cloud_schema_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sql_test_util.cpp
  LIBS ac_sql_cloud ac_test_support)

# The policy stores, lists and use queries.
ac_add_unit_test(policy_store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/policy_store_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sql_test_util.cpp
  LIBS ac_sql_policy ac_sql ac_test_support)
