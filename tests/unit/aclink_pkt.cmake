# AC-link packets: builders against hand-written bytes, receive checks.
ac_add_unit_test(aclink_pkt_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/aclink_pkt_test.cpp
  LIBS ac_link_pkt ZLIB::ZLIB)
