# AP firmware upgrade: image paths, the upgrade queue, the image sweep, and
# the check of a relayed upgrade order.
ac_add_unit_test(upgrade_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgrade_queue_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/upgrade_staging_test.cpp
  LIBS ac_apmgrd_link ac_test_support)
