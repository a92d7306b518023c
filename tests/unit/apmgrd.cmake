# apmgrd's control-socket dispatcher table and AP-operation handlers.
ac_add_unit_test(apmgrd_dispatch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_dispatch_test.cpp
  LIBS ac_apmgrd_link ac_test_support)

# The start-up's interface language file.
ac_add_unit_test(apmgrd_lang_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_lang_test.cpp
  LIBS ac_apmgrd_link ac_test_support)

# How the portal handlers read requests: counts and records clamped to the data.
ac_add_unit_test(apmgrd_portal_req_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_portal_req_test.cpp
  LIBS ac_portal_req)

# Fetches from the master by the real wget (an HTTP file service of the tests).
ac_add_unit_test(apmgrd_fetch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_fetch_test.cpp
  LIBS ac_apmgrd_link ac_fake_master ac_test_support)

# The master's portal requests: overview, switch state, WeChat settings and
# pictures received, on real databases.
ac_add_unit_test(aclink_portal_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/aclink_portal_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sql_test_util.cpp
  LIBS ac_apmgrd_link ac_test_support)
