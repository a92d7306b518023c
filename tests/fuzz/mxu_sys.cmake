# libmxu's platform services: the backup splitter, the policy export rows and
# the DHCP lease files.
ac_add_fuzz(fuzz_mxu_backup_split
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_mxu_backup_split.cpp ${PROJECT_SOURCE_DIR}/cbb/cbb_mxu/sys/mxu_backup_parse.cpp
  LIBS mxu_sys_parse)
ac_add_fuzz(fuzz_mxu_policy_rows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_mxu_policy_rows.cpp ${PROJECT_SOURCE_DIR}/cbb/cbb_mxu/sys/mxu_backup_parse.cpp
  LIBS mxu_sys_parse)
ac_add_fuzz(fuzz_mxu_leases
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_mxu_leases.cpp ${PROJECT_SOURCE_DIR}/cbb/cbb_mxu/sys/mxu_dhcp_leases.cpp
  LIBS mxu_sys_parse)
