# The slave's VLAN rules and state report ordered by a fake master over the
# AC link (root: namespaces; skipped otherwise).
ac_add_system_test(aclink_slave_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/batch_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/aclink_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/aclink_slave_test.cpp
  LIBS ac_ap_emulator ac_fake_master PkgConfig::SQLITE3 ZLIB::ZLIB
  DEPENDS apmgrd)
