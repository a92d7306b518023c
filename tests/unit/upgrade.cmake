# AP firmware upgrade: image paths, the upgrade queue, the image sweep, the
# request and its awaiting-ack record, and the check of a relayed order.
ac_add_unit_test(upgrade_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgrade_queue_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/upgrade_staging_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/upgrade_request_test.cpp
  LIBS ac_apmgrd_link ac_test_support)
