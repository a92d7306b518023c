# Change dispatcher of the AP table, the database write queue and its writer
# thread, and the AP rows: full writers, learned models, start-up load and the
# statements of each queued write.
set(_ac_change_sources
  ${CMAKE_CURRENT_LIST_DIR}/ac_mib_update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_flash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_ap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_ap_update.cpp)
add_library(ac_change STATIC ${_ac_change_sources})
target_link_libraries(ac_change PUBLIC ac_mib ac_sql ac_portal_store ac_engine_core ac_common Threads::Threads)

# The cloud edition's build (its 35-column ap_basic with router_ip, 22 kinds
# of write, its change table).
add_library(ac_change_cloud STATIC ${_ac_change_sources})
target_link_libraries(ac_change_cloud PUBLIC ac_mib_cloud ac_sql_cloud ac_portal_store_cloud
  ac_engine_core ac_common Threads::Threads)
