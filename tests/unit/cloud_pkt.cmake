# The cloud AP header: layout and CRC against hand-written bytes, receive checks.
ac_add_unit_test(cloud_pkt_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_pkt_test.cpp
  LIBS ac_cloud_pkt)
