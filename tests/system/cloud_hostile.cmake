# The real apcloudd against a hostile host that speaks as an AP from another
# port: settings port, forged discovery, flood of discovery, forged answers,
# rate-limited lines (root: namespaces).
ac_add_system_test(cloud_hostile_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_hostile_test.cpp
  LIBS ac_ap_emulator
  DEPENDS apcloudd ctlprobe)
