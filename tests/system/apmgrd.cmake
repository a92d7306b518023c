# The real apmgrd over its control socket and files (root: namespaces;
# skipped otherwise).
ac_add_system_test(apmgrd_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/apmgrd_startup_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/apmgrd_requests_test.cpp
  DEPENDS apmgrd ctlprobe)
