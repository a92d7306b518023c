# The APs' portal checks, PMK-R0 keys and neighbour lists on the management
# channel. Above the channel and the sender (it answers and forwards through
# them); the channel's dispatcher reaches these handlers through its ops
# (acwtp_manage_set_ops).
add_library(ac_portalcheck STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_portal_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_pmk_neighbor.cpp)
target_include_directories(ac_portalcheck PUBLIC ${PROJECT_SOURCE_DIR}/cbb/cbb_mxu/include)
target_link_libraries(ac_portalcheck PUBLIC ac_sender ac_manage ac_mib ac_engine_core ac_common
  Threads::Threads)

# Start-up load of the portal's web users, white list and black list into
# libmxu; below the change module, whose start-up load of the stored APs
# calls it.
add_library(ac_portal_store STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_portal_auth.cpp)
target_include_directories(ac_portal_store PUBLIC
  ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/cbb/cbb_mxu/include)
target_link_libraries(ac_portal_store PUBLIC ac_sql ac_common Threads::Threads)
