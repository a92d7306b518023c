# The slave end of the AC link against a fake master: join, echoes and their
# supervision, uploads of an emulated AP and its clients, relayed requests
# (root: namespaces; skipped otherwise).
ac_add_system_test(aclink_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/batch_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/aclink_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/aclink_test.cpp
  LIBS ac_ap_emulator ac_fake_master PkgConfig::SQLITE3 ZLIB::ZLIB
  DEPENDS apmgrd)
