# Policy stores of the eight kinds on the policy database: add, modify by
# difference, delete, read by name, the lists with their use counts, and the
# queries over the AP rows that find a policy's users.
add_library(ac_sql_policy STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_policy_list.cpp)
target_link_libraries(ac_sql_policy PUBLIC ac_sql ac_common PkgConfig::SQLITE3 Threads::Threads)
