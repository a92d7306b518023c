# Engine primitives: fixed-block memory pool and callout timer lists.
ac_add_unit_test(mempool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mempool_test.cpp LIBS ac_engine_core)
ac_add_unit_test(timer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/timer_test.cpp LIBS ac_engine_core)
