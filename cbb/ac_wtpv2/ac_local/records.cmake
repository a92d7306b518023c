# AP configuration reports (versions 1 to 3) with their answers, and the
# records copied out of the AP table for control requests and the master AC.
add_library(ac_records STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/ac_config_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_records.cpp)
target_link_libraries(ac_records PUBLIC ac_mib ac_common Threads::Threads)
