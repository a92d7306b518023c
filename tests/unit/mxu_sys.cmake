# libmxu's platform services: LAN apply and system tools, policy export and
# configuration backup, DHCP servers and the LAN DHCP client. The tests link
# the objects directly, with the one symbol a loading program provides.
set(_mxu_sys_test_common
  ${CMAKE_CURRENT_LIST_DIR}/mxu_sys_test_env.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mxu_sys_fakes.cpp)
ac_add_unit_test(mxu_systool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mxu_systool_test.cpp ${_mxu_sys_test_common}
  LIBS mxu_sys ac_test_support)
ac_add_unit_test(mxu_backup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mxu_backup_test.cpp ${_mxu_sys_test_common}
  LIBS mxu_sys mxu_sys_parse ac_sql ac_test_support)
ac_add_unit_test(mxu_dhcp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mxu_dhcp_test.cpp ${_mxu_sys_test_common}
  LIBS mxu_sys mxu_sys_parse ac_test_support)
