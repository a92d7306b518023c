# Control-socket framing (server and client halves).
add_library(ac_ctlsock STATIC ${CMAKE_CURRENT_LIST_DIR}/cgi_socket_handle.cpp)
target_link_libraries(ac_ctlsock PUBLIC ac_common Threads::Threads)
