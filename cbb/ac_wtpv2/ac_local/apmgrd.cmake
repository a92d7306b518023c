# apmgrd, the controller daemon. Included after every module fragment, so all
# module libraries that exist are known here.

# The daemon's own code: start-up, control-socket dispatcher and handlers,
# engine start and housekeeping, log database, and the start-up steps of the
# portal and client history. Unit tests link it through ac_apmgrd_link.
add_library(ac_apmgrd STATIC
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cgi_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cgi_ap_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cgi_batch.cpp ${CMAKE_CURRENT_LIST_DIR}/cgi_batch_stubs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_log_sql/ac_log_sql.cpp
  ${CMAKE_CURRENT_LIST_DIR}/portal_min.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_clients_info_min.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_client_min.cpp)
target_include_directories(ac_apmgrd PUBLIC
  ${CMAKE_CURRENT_LIST_DIR}
  ${CMAKE_CURRENT_LIST_DIR}/ac_log_sql
  ${CMAKE_CURRENT_LIST_DIR}/pc_alarm
  ${PROJECT_SOURCE_DIR}/cbb/cbb_mxu/include)
target_link_libraries(ac_apmgrd PUBLIC ac_common ac_platform PkgConfig::SQLITE3 Threads::Threads)
target_include_directories(ac_apmgrd PRIVATE $<TARGET_PROPERTY:ac_sql,INTERFACE_INCLUDE_DIRECTORIES>)

# Weak stand-ins for services of modules not built yet. A library of its own,
# linked after the module libraries, so that it only fills what they leave
# undefined and never hides a real definition.
add_library(ac_apmgrd_stubs STATIC ${CMAKE_CURRENT_LIST_DIR}/apmgrd_stubs.cpp)
target_include_directories(ac_apmgrd_stubs PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/cbb/cbb_mxu/include)
# No link dependencies: anything it pulled in would be moved out of the group.
target_link_libraries(ac_apmgrd_stubs PRIVATE ac_common)

# Everything the daemon links, in one group (the module libraries call each
# other). The modules that replace stand-ins come before the engine's basic
# libraries, so a real definition is found before a weak one there.
set(_apmgrd_group ac_apmgrd)
foreach(l ac_sender ac_discovery ac_manage ac_records ac_change
          ac_engine ac_engine_core ac_mib ac_sql ac_ctlsock ac_ctlreply)
  if(TARGET ${l})
    list(APPEND _apmgrd_group ${l})
  endif()
endforeach()
add_library(ac_apmgrd_link INTERFACE)
target_link_libraries(ac_apmgrd_link INTERFACE
  -Wl,--start-group ${_apmgrd_group} -Wl,--end-group
  ac_apmgrd_stubs
  ac_platform PkgConfig::SQLITE3 ZLIB::ZLIB PkgConfig::CJSON Threads::Threads)

add_executable(apmgrd ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
set_target_properties(apmgrd PROPERTIES ENABLE_EXPORTS ON)
# Only the daemon's compilation of main.cpp holds `main`; the library's copy
# leaves it out so that unit tests can link the start-up helpers.
target_compile_definitions(apmgrd PRIVATE AC_APMGRD_MAIN)
target_link_libraries(apmgrd PRIVATE ac_apmgrd_link)
