# AP table: records, hash chains, lookups, counters, model table, value checks.
add_library(ac_mib STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_mib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_mib_models.cpp)
# Row deletions reach the change module's write queue and an AP's clients
# the client table, both above this one, through the table's ops
# (ac_mib_set_ops).
target_link_libraries(ac_mib PUBLIC ac_common Threads::Threads)
