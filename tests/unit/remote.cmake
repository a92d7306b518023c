# apremoted: the link server's receive checks against hand-written packets,
# the outbound queue, the timer lists and the registry.
ac_add_unit_test(remote_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_link_test.cpp ${CMAKE_CURRENT_LIST_DIR}/remote_lists_test.cpp
  LIBS ac_remote_link ZLIB::ZLIB)
