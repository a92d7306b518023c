# libmxu's readers of peer input: portal-check records from the APs, the
# kernel module's answers, a cloud controller's answers.
ac_add_fuzz(fuzz_portal_request
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_portal_request.cpp
  LIBS ac_mxu ac_scratch_root)
