# The real logkeeperd on its log queue, and apmgrd emptying its table over the
# control socket (that part needs root: namespaces).
ac_add_system_test(logkeeper_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/logkeeper_test.cpp
  LIBS PkgConfig::SQLITE3
  DEPENDS apmgrd logkeeperd)
