# Control-socket request framing (server side).
ac_add_fuzz(fuzz_ctlsock_frame
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ctlsock_frame.cpp
  LIBS ac_ctlsock)
