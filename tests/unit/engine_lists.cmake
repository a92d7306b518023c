# Engine message lists and joined-AP table.
ac_add_unit_test(engine_lists_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_lists_fakes.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine_lists_msg_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine_lists_joined_test.cpp
  LIBS ac_engine ac_test_support)
