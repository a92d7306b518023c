# Engine message lists and joined-AP table.
ac_add_unit_test(engine_lists_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_lists_fakes.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine_lists_msg_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine_lists_joined_test.cpp
  LIBS ac_engine ac_test_support)

# The callouts that point into a joined-AP slot, as the daemon links them.
ac_add_unit_test(slot_callouts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/slot_callouts_test.cpp
  LIBS ac_apmgrd_link ac_test_support)
