# AP table: records, hash chains, lookups, counters, model table, value checks.
add_library(ac_mib STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_mib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_mib_models.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_mib_stubs.cpp)
# Changes to records queue their database writes through the change module.
target_link_libraries(ac_mib PUBLIC ac_common Threads::Threads ac_change)
