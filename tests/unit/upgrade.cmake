# AP firmware upgrade: image paths, the upgrade queue, the image sweep.
ac_add_unit_test(upgrade_queue_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgrade_queue_test.cpp
  LIBS ac_apmgrd_link ac_test_support)
