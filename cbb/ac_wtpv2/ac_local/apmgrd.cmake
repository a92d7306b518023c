# apmgrd, the controller daemon. Included after every module fragment, so all
# module libraries are known here.

# How the portal handlers read their requests (counts and records clamped
# to the data sent); its own library so its unit test links nothing else.
add_library(ac_portal_req STATIC ${CMAKE_CURRENT_LIST_DIR}/cgi_portal_req.cpp)
target_include_directories(ac_portal_req PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ac_portal_req PUBLIC ac_ctlsock ac_common)

# The daemon's own code: start-up, control-socket dispatcher and handlers,
# engine start and housekeeping. It sits on top of every module library. Unit
# tests link it through ac_apmgrd_link.
add_library(ac_apmgrd STATIC
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cgi_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cgi_ap_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cgi_batch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cgi_upgrade.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cgi_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cgi_policy_read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cgi_advance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cgi_clients.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cgi_portal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_client_fetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_client_remote.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_fetch_wget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_client_portal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_client_sys.cpp

  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_client_vlan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_client_state.cpp)
target_include_directories(ac_apmgrd PUBLIC
  ${CMAKE_CURRENT_LIST_DIR}
  ${CMAKE_CURRENT_LIST_DIR}/pc_alarm
  ${PROJECT_SOURCE_DIR}/cbb/cbb_mxu/include)
target_link_libraries(ac_apmgrd PUBLIC
  ac_portal_req ac_portal_page ac_portalcheck ac_portal_push ac_clients ac_upgrade ac_sender ac_alarm
  ac_discovery ac_manage ac_records ac_engine
  ac_change ac_mib ac_sql_policy ac_sql ac_log_sql ac_link_pkt
  ac_engine_core ac_ctlreply ac_ctlsock ac_common ac_platform mxu ac_boardio
  PkgConfig::SQLITE3 ZLIB::ZLIB PkgConfig::CJSON Threads::Threads)

# Everything the daemon links: its own code and the module libraries below
# it (its tests and fuzz targets link the same).
add_library(ac_apmgrd_link INTERFACE)
target_link_libraries(ac_apmgrd_link INTERFACE ac_apmgrd)

add_executable(apmgrd ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
set_target_properties(apmgrd PROPERTIES ENABLE_EXPORTS ON)
# Only the daemon's compilation of main.cpp holds `main`; the library's copy
# leaves it out so that unit tests can link the start-up helpers.
target_compile_definitions(apmgrd PRIVATE AC_APMGRD_MAIN)
target_link_libraries(apmgrd PRIVATE ac_apmgrd_link)
