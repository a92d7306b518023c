# apremoted: the link server's receive checks against hand-written packets,
# the outbound queue, the timer lists and the registry.
ac_add_unit_test(remote_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_link_test.cpp ${CMAKE_CURRENT_LIST_DIR}/remote_lists_test.cpp
  LIBS ac_remote_link ZLIB::ZLIB)

# apremoted's control-socket side: the thread's end with the daemon's loops,
# and what relays await from their slaves.
ac_add_unit_test(remote_cgi_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_cgi_test.cpp
  LIBS ac_remote_link ac_test_support)

# The echo callouts on a slowed clock (a process of its own: the scale is
# read once per process).
ac_add_unit_test(remote_scaled_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_scaled_test.cpp
  LIBS ac_remote_link)
