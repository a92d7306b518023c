# libboardio's port-role text parser.
ac_add_fuzz(fuzz_port_roles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_port_roles.cpp
  LIBS ac_boardio)
