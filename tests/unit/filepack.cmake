# filepack, run as a program.
ac_add_unit_test(filepack_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/filepack_test.cpp LIBS ac_test_support)
add_dependencies(filepack_test filepack)
