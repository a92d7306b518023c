# The client table with the parser of the APs' client reports, the client
# history (sessions) and its statistics.
add_library(ac_clients STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_clients_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_client_stats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_client_export.cpp)
target_link_libraries(ac_clients PUBLIC ac_change ac_engine ac_mib ac_sql ac_engine_core ac_common
  Threads::Threads)
