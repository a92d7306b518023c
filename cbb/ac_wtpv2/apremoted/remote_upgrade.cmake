# Slave firmware upgrade: the queue, its thread, the slaves' answers.
add_library(remote_upgrade STATIC ${CMAKE_CURRENT_LIST_DIR}/remote_upgrade.cpp)
target_include_directories(remote_upgrade PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(remote_upgrade PUBLIC ac_common ac_link_pkt Threads::Threads)
