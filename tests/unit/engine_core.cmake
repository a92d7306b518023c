# Engine primitives: fixed-block memory pool, callout timer lists, interface language.
ac_add_unit_test(mempool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mempool_test.cpp LIBS ac_engine_core)
ac_add_unit_test(timer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/timer_test.cpp LIBS ac_engine_core)
# The interface language, read by every thread while a request sets it.
ac_add_unit_test(sys_lang_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sys_lang_test.cpp LIBS ac_engine_core)
