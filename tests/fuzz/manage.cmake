# Management channel datagrams: receive checks, inflation, dispatch and the
# configuration report parsers. Linked as the daemon is.
ac_add_fuzz(fuzz_manage_datagram
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_manage_datagram.cpp
  LIBS ac_apmgrd_link ac_scratch_root)
