# Fetches of the slave from the master's file service (HTTP in the slave's
# namespace): AP image, controller firmware, configuration backup both ways
# (root: namespaces; skipped otherwise).
ac_add_system_test(aclink_fetch_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/batch_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/aclink_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/aclink_fetch_test.cpp
  LIBS ac_ap_emulator ac_fake_master PkgConfig::SQLITE3 ZLIB::ZLIB
  DEPENDS apmgrd)
