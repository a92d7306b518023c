# Cloud AP firmware upgrade alone (queue, scheduler, request, time-outs, the
# APs' answers, image sweep), for its unit test.
add_library(ac_cloud_upgrade STATIC ${CMAKE_CURRENT_LIST_DIR}/cloud_upgrade.cpp)
target_include_directories(ac_cloud_upgrade PUBLIC
  ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/cbb/ac_wtpv2/ac_local/pc_alarm)
target_link_libraries(ac_cloud_upgrade PUBLIC ac_cloud_await ac_change_cloud ac_mib_cloud ac_upgrade_image_cloud
  ac_engine_core_cloud ac_common ZLIB::ZLIB Threads::Threads)
# Its test links stand-ins of the modules it calls.
set_target_properties(ac_cloud_upgrade PROPERTIES AC_NO_LINK_CHECK ON)
