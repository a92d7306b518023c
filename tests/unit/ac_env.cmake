ac_add_unit_test(ac_env_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ac_env_test.cpp LIBS ac_infra)
ac_add_unit_test(ac_ratelimit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ac_ratelimit_test.cpp LIBS ac_infra)

# Running the platform's programs: statuses, deadline, file-size bound.
ac_add_unit_test(ac_spawn_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ac_spawn_test.cpp LIBS ac_infra)
