# Batch SSID and radio settings, single settings, the AP lists and the
# control socket's limits of the real apmgrd, with stored and emulated APs
# (root: namespaces; skipped otherwise).
ac_add_system_test(batch_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/batch_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/batch_settings_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/batch_lists_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/batch_crash_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/batch_durable_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ctlsock_limits_test.cpp
  LIBS ac_ap_emulator PkgConfig::SQLITE3
  DEPENDS apmgrd)

# Wireless clients: reports of emulated APs, the online list, sessions, and
# the statistics over a seeded history (root: namespaces; skipped otherwise).
ac_add_system_test(clients_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/batch_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/clients_test.cpp
  LIBS ac_ap_emulator PkgConfig::SQLITE3
  DEPENDS apmgrd)
