# The cloud edition's configuration reports (AP protocols 3 and 4): the
# parsers that build an AP record from a report.
ac_add_fuzz(fuzz_cloud_config_report
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cloud_config_report.cpp
  LIBS ac_records_cloud ac_mib_cloud)
