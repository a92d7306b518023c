# Policies through the real apmgrd's control socket: each kind stored, read
# and listed with its users, and pushed to exactly the APs that use it
# (root: namespaces; skipped otherwise).
ac_add_system_test(policy_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/batch_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/policy_test.cpp
  LIBS ac_ap_emulator PkgConfig::SQLITE3
  DEPENDS apmgrd)
