# Protocol sender: packets of queued records, sequence numbers, resends.
ac_add_unit_test(sender_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sender_fakes.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sender_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sender_push_test.cpp
  LIBS ac_sender ac_test_support)
