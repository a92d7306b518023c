# Cloud protocol sender: the outgoing message list turned into one datagram
# per AP at its recorded address and port; the awaiting-ack recording and the
# resend are the engine's. Above the upgrade (code 9 orders go to it).
add_library(ac_cloud_push STATIC ${CMAKE_CURRENT_LIST_DIR}/cloud_push.cpp)
target_include_directories(ac_cloud_push PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ac_cloud_push PUBLIC ac_cloud_upgrade ac_change_cloud ac_mib_cloud
  ac_engine_core ac_common ZLIB::ZLIB Threads::Threads)
