# The real apcloudd with cloud APs over UDP: joining, reports, echoes, the
# translated address behind a masquerading namespace, NAT rebinding,
# link-down answers, forged datagrams beside an AP (a restart and a move of
# the AP under forged echoes) and the lines they cause (root: namespaces; nft
# for the NAT).
ac_add_system_test(cloud_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_system_test.cpp
  LIBS ac_ap_emulator
  DEPENDS apcloudd ctlprobe)
