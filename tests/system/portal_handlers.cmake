# The captive portal's control requests against the real apmgrd: ads with
# their rows and pages, placements reaching an emulated AP, the language
# switch, the portal switch, and web users and lists across a restart
# (root: namespaces and raw sockets; skipped otherwise).
ac_add_system_test(portal_handlers_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/apmgrd_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/portal_handlers_test.cpp
  LIBS ac_ap_emulator)
if(TARGET apmgrd)
  add_dependencies(portal_handlers_system_test apmgrd)
endif()
