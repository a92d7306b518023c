# The captive portal run by a fake master over the AC link, with a local
# HTTP server as its picture service, against the same requests on the
# control socket, and web-user requests on both at once (root: namespaces and
# raw sockets; skipped otherwise).
ac_add_system_test(aclink_portal_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/apmgrd_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/batch_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/aclink_portal_test.cpp
  LIBS ac_ap_emulator ac_fake_master
  DEPENDS apmgrd)
