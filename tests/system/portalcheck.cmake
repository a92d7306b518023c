# The APs' portal checks and PMK-R0 keys against the real apmgrd, driven by
# the AP emulator (root: namespaces and raw sockets; skipped otherwise).
ac_add_system_test(portalcheck_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/portal_check_test.cpp
  LIBS ac_ap_emulator)
if(TARGET apmgrd)
  add_dependencies(portalcheck_system_test apmgrd)
endif()
