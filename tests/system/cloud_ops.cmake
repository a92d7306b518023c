# The real apcloudd with a cloud AP played over UDP: its records and store
# (router_ip), and an upgrade of a cloud AP (root: namespaces; skipped
# otherwise).
ac_add_system_test(cloud_ops_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cloud_ops_test.cpp
  LIBS ac_common
  DEPENDS apcloudd)
