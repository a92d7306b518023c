# Layer-3 management channel: socket, receive checks, routing, running-state
# dispatcher, configuration exchange and keepalive.
add_library(ac_manage STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/thread_manage_handle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_manage_send.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_manage_recv.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_config_exchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_keepalive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_ap_answers.cpp)
target_link_libraries(ac_manage PUBLIC ac_records ac_engine ac_change ac_mib ac_engine_core
  ac_common ac_platform ZLIB::ZLIB Threads::Threads)
