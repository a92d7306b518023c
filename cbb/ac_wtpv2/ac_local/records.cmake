# AP configuration reports (versions 1 to 3) with their answers, and the
# records copied out of the AP table for control requests and the master AC.
set(_ac_records_sources
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/ac_config_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_records.cpp)
add_library(ac_records STATIC ${_ac_records_sources})
target_link_libraries(ac_records PUBLIC ac_mib ac_common Threads::Threads)

# The cloud edition's build: its report parsers for AP protocols 3 and 4
# record the report's source address and port; its AP list shows that address.
add_library(ac_records_cloud STATIC ${_ac_records_sources})
target_link_libraries(ac_records_cloud PUBLIC ac_mib_cloud ac_common Threads::Threads)
