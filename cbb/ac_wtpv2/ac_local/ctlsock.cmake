# Control-socket framing (server and client halves) and the accept loop.
add_library(ac_ctlsock STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cgi_socket_handle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cgi_server.cpp)
target_link_libraries(ac_ctlsock PUBLIC ac_common Threads::Threads)

# Reply builders of apmgrd and apcloudd; apremoted has its own of the same
# names and must not link these.
add_library(ac_ctlreply STATIC ${CMAKE_CURRENT_LIST_DIR}/cgi_reply.cpp)
target_link_libraries(ac_ctlreply PUBLIC ac_ctlsock)
