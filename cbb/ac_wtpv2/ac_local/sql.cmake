# Configuration database: the two files and their connections, schema creation
# and upgrade, SQL text quoting and MAC text parsing.
set(_ac_sql_sources
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_open.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_schema.cpp)
# SQL text quoting and MAC text parsing alone: apremoted links these two
# without apmgrd's connections.
add_library(ac_sql_text STATIC ${CMAKE_CURRENT_LIST_DIR}/ac_sql_text.cpp)
target_link_libraries(ac_sql_text PUBLIC ac_common)
add_library(ac_sql STATIC ${_ac_sql_sources})
target_link_libraries(ac_sql PUBLIC ac_sql_text ac_common PkgConfig::SQLITE3 Threads::Threads)

# The cloud edition's build of the same sources (its ap_basic layout and its
# error lines); the edition switch is public because the header depends on it.
add_library(ac_sql_cloud STATIC ${_ac_sql_sources})
target_compile_definitions(ac_sql_cloud PUBLIC AC_CLOUD_EDITION)
target_link_libraries(ac_sql_cloud PUBLIC ac_sql_text ac_common PkgConfig::SQLITE3 Threads::Threads)

# Opening a database file (mode, busy time-out) alone, for the programs and
# libraries that keep a connection of their own (libmxu's policy export).
add_library(ac_sql_open STATIC ${CMAKE_CURRENT_LIST_DIR}/ac_sql_open.cpp)
target_include_directories(ac_sql_open PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_link_libraries(ac_sql_open PUBLIC ac_infra PkgConfig::SQLITE3)
