# Client reports: the parser of the client table (blocks, entries, vanished
# clients, merge). Linked as the daemon is.
ac_add_fuzz(fuzz_client_report
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_client_report.cpp
  LIBS ac_apmgrd_link ac_scratch_root)
