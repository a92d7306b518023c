# Layer-2 discovery: raw sockets, discovery answers and admission, tag pool,
# learned AP models, ARP binding.
add_library(ac_discovery STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/thread_discovery_handle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/discovery_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/discovery_tag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/discovery_arp.cpp)
target_link_libraries(ac_discovery PUBLIC ac_engine ac_change ac_mib ac_engine_core ac_ctlsock
  ac_common ac_platform Threads::Threads)
