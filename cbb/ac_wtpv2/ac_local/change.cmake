# Change dispatcher of the AP table, the database write queue and its writer
# thread, and the AP rows: full writers, learned models, start-up load and the
# statements of each queued write.
add_library(ac_change STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_mib_update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_flash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_ap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_ap_update.cpp)
target_link_libraries(ac_change PUBLIC ac_mib ac_sql ac_portal_store ac_engine_core ac_common Threads::Threads)
