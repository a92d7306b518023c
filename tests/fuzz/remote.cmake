# apremoted's receive path: the master's checks and inflation, then routing
# and every packet handler, for one registered slave.
ac_add_fuzz(fuzz_remote_link
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_remote_link.cpp
  LIBS ac_remote_link)
