# Management channel: receive checks, routing, dispatcher, configuration
# exchange and keepalive.
ac_add_unit_test(manage_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/manage_fakes.cpp
          ${CMAKE_CURRENT_LIST_DIR}/manage_test.cpp
  LIBS ac_manage ZLIB::ZLIB ac_test_support)
