# The AP control engine: message lists, joined-AP table (the sender,
# discovery and management modules join it as they are written).
add_library(ac_engine STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_msg_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/ac_joined_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pc_alarm/pc_alarm_raise.cpp)
target_include_directories(ac_engine PUBLIC ${CMAKE_CURRENT_LIST_DIR}/pc_alarm)
# The joined-AP table releases tags and ARP bindings of discovery and cancels
# callouts of the management channel through its ops (acwtp_joined_set_ops).
target_link_libraries(ac_engine PUBLIC ac_change ac_mib ac_engine_core ac_common Threads::Threads)
