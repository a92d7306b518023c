# AC-link packets: header and payload records, builders and receive checks,
# shared by the slave link and the master's agent.
add_library(ac_link_pkt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_client_pkt.cpp)
target_link_libraries(ac_link_pkt PUBLIC ac_common ZLIB::ZLIB)
