# The APs' portal checks, PMK-R0 keys and neighbour lists; the start-up load
# of the portal's web users and lists into libmxu.
ac_add_unit_test(portalcheck_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/portalcheck_test.cpp
  LIBS ac_apmgrd_link ac_test_support)
ac_add_unit_test(portal_load_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_load_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sql_test_util.cpp
  LIBS ac_portal_store ac_test_support)
