# AC-link receive checks (trailer, identity, limits, checksum, inflation).
ac_add_fuzz(fuzz_aclink_recv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_aclink_recv.cpp
  LIBS ac_link_pkt)

# What the master sends once a packet is checked: relayed requests in both
# forms through apmgrd's handlers, and the client-synchronisation kinds.
ac_add_fuzz(fuzz_aclink_relay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_aclink_relay.cpp
  LIBS ac_apmgrd_link ac_scratch_root)
