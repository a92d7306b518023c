# AP firmware upgrade: the upgrade queue, the upgrade request and its
# awaiting-ack record, the APs' stage reports with their time limits, and
# the sweep of unused image files. The management channel, the sender, the
# change dispatcher and discovery, below it, call into it through their ops
# (filled by the program at start-up).
add_library(ac_upgrade STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_upgrade.cpp)
# The staged image and the model rows' image files, shared by both editions'
# upgrade (built again with the AP model table of the cloud edition).
add_library(ac_upgrade_image STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_upgrade_image.cpp)
target_link_libraries(ac_upgrade_image PUBLIC ac_mib ac_common)
target_include_directories(ac_upgrade PUBLIC ${CMAKE_CURRENT_LIST_DIR}/pc_alarm)
target_link_libraries(ac_upgrade PUBLIC ac_upgrade_image ac_sender ac_engine ac_change ac_mib ac_engine_core
  ac_common ac_platform Threads::Threads)
