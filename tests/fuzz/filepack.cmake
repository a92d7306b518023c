# filepack's unpacker, package bytes in, a scratch target.
ac_add_fuzz(fuzz_filepack_unpack
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_filepack_unpack.cpp
  LIBS ac_filepack)
