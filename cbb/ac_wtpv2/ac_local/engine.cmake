# The AP control engine: message lists, joined-AP table (the sender,
# discovery and management modules join it as they are written).
add_library(ac_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_msg_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/ac_joined_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/engine_stubs.cpp)
target_include_directories(ac_engine PUBLIC ${CMAKE_CURRENT_LIST_DIR}/pc_alarm)
# The joined-AP table releases tags and ARP bindings of discovery and re-arms
# the keepalive callout of the management channel: a cycle the linker resolves.
target_link_libraries(ac_engine PUBLIC ac_engine_core ac_mib ac_common Threads::Threads ac_discovery ac_manage ac_change)
