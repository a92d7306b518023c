# The store of the slaves, their clients and sessions, and the statistics.
# ac_sql gives ethaddr_aton only (its text helpers are an object of their own).
add_library(remote_sql STATIC
  ${CMAKE_CURRENT_LIST_DIR}/remote_sql.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_sql_clients.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_sql_stats.cpp)
target_include_directories(remote_sql PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(remote_sql PUBLIC ac_common ac_sql_open ac_sql PkgConfig::SQLITE3 Threads::Threads)
