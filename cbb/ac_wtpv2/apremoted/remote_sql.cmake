# The store of the slaves, their clients and sessions, and the statistics.
add_library(remote_sql STATIC
  ${CMAKE_CURRENT_LIST_DIR}/remote_sql.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_sql_clients.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_sql_stats.cpp)
target_include_directories(remote_sql PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(remote_sql PUBLIC ac_common ac_sql_open ac_sql_text PkgConfig::SQLITE3 Threads::Threads)
