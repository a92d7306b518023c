# Engine primitives: fixed-block memory pool, callout timer lists, the
# process-wide state (own address, thread table, start log, interface
# language), the AP
# message type of each control code, and the sequence counter, signal
# handlers and port isolation that apremoted shares. Every other module library sits above.
add_library(ac_engine_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_mempool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/timer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_sys_lang.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_msgtype.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_process.cpp)
target_link_libraries(ac_engine_core PUBLIC ac_common ac_platform Threads::Threads)
