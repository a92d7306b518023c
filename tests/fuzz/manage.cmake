# Management channel datagrams: receive checks, inflation, dispatch and the
# configuration report parsers.
ac_add_fuzz(fuzz_manage_datagram
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_manage_datagram.cpp
  LIBS ac_manage ac_scratch_root)
