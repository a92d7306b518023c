# The cloud AP header's receive checks (length, vendor, MAC, CRC).
ac_add_fuzz(fuzz_cloud_header
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cloud_header.cpp
  LIBS ac_cloud_pkt)
