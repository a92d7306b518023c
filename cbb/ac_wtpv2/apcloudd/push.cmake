# Cloud protocol sender and pushes alone, for their unit test.
add_library(ac_cloud_push STATIC ${CMAKE_CURRENT_LIST_DIR}/cloud_push.cpp)
target_link_libraries(ac_cloud_push PUBLIC ac_cloud_upgrade ac_change_cloud ac_mib_cloud
  ac_engine_core_cloud ac_common ZLIB::ZLIB Threads::Threads)
# Its test links stand-ins of the modules it calls.
set_target_properties(ac_cloud_push PROPERTIES AC_NO_LINK_CHECK ON)
