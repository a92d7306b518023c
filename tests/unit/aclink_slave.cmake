# What a master AC orders its slave to do over the link: the VLAN rules of
# the controller's switch ports and the system-state report.
ac_add_unit_test(aclink_vlan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/aclink_vlan_test.cpp ${CMAKE_CURRENT_LIST_DIR}/aclink_slave_env.cpp
  LIBS ac_apmgrd_link ac_test_support)

ac_add_unit_test(aclink_state_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/aclink_state_test.cpp ${CMAKE_CURRENT_LIST_DIR}/aclink_slave_env.cpp
  LIBS ac_apmgrd_link ac_test_support)

# The link thread's start-up with an allocation that fails (calloc wrapped).
ac_add_unit_test(aclink_start_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/aclink_start_test.cpp ${CMAKE_CURRENT_LIST_DIR}/aclink_slave_env.cpp
  LIBS ac_apmgrd_link ac_test_support)
target_link_options(aclink_start_test PRIVATE -Wl,--wrap=calloc)
