# The portal store (ads, default ads and language switch, authentication
# settings, placements) and the portal pushes to the APs.
ac_add_unit_test(portal_store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_store_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sql_test_util.cpp
  LIBS ac_portal_store ac_test_support)
ac_add_unit_test(portal_push_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_push_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sql_test_util.cpp
  LIBS ac_portal_push ac_test_support)
