# Discovery requests read from raw frames, and the answer built for them.
# Linked as the daemon is.
ac_add_fuzz(fuzz_discovery_frame
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_discovery_frame.cpp
  LIBS ac_apmgrd_link)
