# Protocol sender: drains the outgoing message list into AP packets
# (configuration messages, portal pushes, client-down orders, controller-wide
# frames, discovery scan) and owns the process-wide sequence counter. The
# sends themselves are the discovery module's (layer 2) and the management
# channel's (UDP). Upgrade requests, queued client reports and alarms, and
# the clients it orders off their APs go to the modules above it through its
# ops (acwtp_sender_set_ops).
add_library(ac_sender STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_send.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_push.cpp)
target_link_libraries(ac_sender PUBLIC ac_discovery ac_manage ac_engine ac_mib ac_engine_core
  ac_common ac_platform Threads::Threads)
