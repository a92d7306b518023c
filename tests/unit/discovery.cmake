# Layer-2 discovery: request parsing, address rule, model learning,
# admission and the tag pool.
ac_add_unit_test(discovery_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery_test_env.cpp
          ${CMAKE_CURRENT_LIST_DIR}/discovery_frame_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/discovery_admit_test.cpp
  LIBS ac_discovery ac_test_support)

# The discovery thread's start (a process of its own: the thread runs on).
ac_add_unit_test(discovery_start_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery_start_test.cpp
  LIBS ac_discovery ac_test_support)
