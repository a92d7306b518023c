# apmgrd's control-socket dispatcher and handlers, one request at a time.
ac_add_fuzz(fuzz_dispatch_request
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_dispatch_request.cpp
  LIBS ac_apmgrd_link ac_scratch_root)
