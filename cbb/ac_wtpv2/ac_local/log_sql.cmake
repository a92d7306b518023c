# apmgrd's access to the log database that logkeeperd keeps: open, read as
# the records a master AC asks for, empty.
add_library(ac_log_sql STATIC ${CMAKE_CURRENT_LIST_DIR}/ac_log_sql/ac_log_sql.cpp)
target_include_directories(ac_log_sql PUBLIC ${CMAKE_CURRENT_LIST_DIR}/ac_log_sql)
target_link_libraries(ac_log_sql PUBLIC ac_common ac_sql_open Threads::Threads)
