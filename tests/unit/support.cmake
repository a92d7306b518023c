ac_add_unit_test(support_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/support_test.cpp LIBS ac_test_support)
add_dependencies(support_test ac_test_echo_env)
