# Engine primitives: fixed-block memory pool and callout timer lists.
add_library(ac_engine_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/acwtp_mempool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ac_wtp_protocol/timer.cpp)
target_link_libraries(ac_engine_core PUBLIC ac_common Threads::Threads)
