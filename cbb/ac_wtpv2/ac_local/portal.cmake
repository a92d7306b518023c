# The APs' portal checks, PMK-R0 keys and neighbour lists on the management
# channel. Above the channel and the sender (it answers and forwards through
# them); the channel's dispatcher reaches these handlers through its ops
# (acwtp_manage_set_ops).
add_library(ac_portalcheck STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_portal_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_pmk_neighbor.cpp)
target_include_directories(ac_portalcheck PUBLIC ${PROJECT_SOURCE_DIR}/cbb/cbb_mxu/include)
target_link_libraries(ac_portalcheck PUBLIC ac_sender ac_manage ac_clients ac_mib ac_engine_core ac_common
  Threads::Threads)

# The portal store: ads, authentication settings (with their start-up load
# into libmxu) and placements in the policy database, and the ads' files.
# Below the change module, whose start-up load of the stored APs calls it.
# The interface language is the program's.
add_library(ac_portal_store STATIC
  ${CMAKE_CURRENT_LIST_DIR}/portal_qos.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_portal_stmt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/portal_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_portal_auth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_portal_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_portal_ad.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_sql_portal_put.cpp)
target_include_directories(ac_portal_store PUBLIC
  ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/cbb/cbb_mxu/include)
target_link_libraries(ac_portal_store PUBLIC ac_portal_page ac_sql ac_common mxu Threads::Threads)

# Portal settings pushed to the APs through the outgoing list, and the APs'
# requests for them (the management channel reaches those through its ops).
add_library(ac_portal_push STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_portal_push.cpp)
target_include_directories(ac_portal_push PUBLIC ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol)
target_link_libraries(ac_portal_push PUBLIC ac_portal_store ac_engine ac_mib ac_engine_core ac_common
  Threads::Threads)
