# Control socket: framing, accept loop, reply builders, client half; ctlprobe.
ac_add_unit_test(ctlsock_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctlsock_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ctlsock_probe_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ctlsock_test_util.cpp
  LIBS ac_ctlsock ac_ctlreply ac_test_support)
add_dependencies(ctlsock_test ctlprobe)
