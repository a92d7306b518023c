# AC-link receive checks (trailer, identity, limits, checksum, inflation).
ac_add_fuzz(fuzz_aclink_recv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_aclink_recv.cpp
  LIBS ac_link_pkt)
