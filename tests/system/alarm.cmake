# AP alarms and alarm mail of the real apmgrd: an emulated AP stored with
# alarm settings, a UDP listener as the alarm PC, a test SMTP server with
# STARTTLS and TLS, and the real msmtp (root: namespaces; skipped otherwise).
ac_add_system_test(alarm_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/batch_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/alarm_system_test.cpp
  LIBS ac_ap_emulator ac_smtp_sink PkgConfig::SQLITE3
  DEPENDS apmgrd)
