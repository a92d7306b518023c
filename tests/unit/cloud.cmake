# The cloud edition's AP records and store: the same sources built with the
# edition switch, on real database files in a scratch root.
ac_add_unit_test(cloud_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_records_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/cloud_store_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/change_test_util.cpp
  LIBS ac_records_cloud ac_change_cloud ac_test_support)
ac_add_unit_test(cloud_upgrade_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_upgrade_test.cpp
  LIBS ac_cloud_upgrade ac_test_support)
ac_add_unit_test(cloud_push_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_push_test.cpp
  LIBS ac_cloud_push ac_test_support)
ac_add_unit_test(cloud_clients_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_clients_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sql_test_util.cpp
  LIBS ac_apcloudd_link ac_test_support)
ac_add_unit_test(cloud_portalcheck_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_portalcheck_test.cpp
  LIBS ac_apcloudd_link ac_test_support)
# The cloud edition's built-in Chinese texts: markers, alarm-mail subject,
# default ads.
ac_add_unit_test(cloud_texts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_texts_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sql_test_util.cpp
  LIBS ac_apcloudd_link ac_test_support)
# The cloud transport and joined-AP table: settings port, running count at
# deletion, a full table, the source an entry keeps against datagrams from
# elsewhere, learned models stored once, awaited answers.
ac_add_unit_test(cloud_manage_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_manage_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sql_test_util.cpp
  LIBS ac_apcloudd_link ac_test_support)
