# Protocol sender: packets of queued records, sequence numbers, resends.
# ac_engine_core comes before libmxu on the link line, so the program's own
# sequence counter is the one drawn, not libmxu's fallback.
ac_add_unit_test(sender_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sender_fakes.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sender_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sender_push_test.cpp
  LIBS ac_sender ac_engine_core ac_test_support)
