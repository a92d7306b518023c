# A slave's system settings changed by the master: DHCP pool move, time zone
# text, administrator account, refusals of malformed fields.
ac_add_unit_test(remote_sys_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_sys_test.cpp
  LIBS ac_apmgrd_link ac_test_support)
