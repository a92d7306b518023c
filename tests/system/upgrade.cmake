# AP firmware upgrade by the real apmgrd, driven by the AP emulator (root:
# namespaces and raw sockets; skipped otherwise).
ac_add_system_test(upgrade_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/upgrade_test.cpp
  LIBS ac_ap_emulator
  DEPENDS apmgrd ctlprobe)
