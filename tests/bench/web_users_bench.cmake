# Web-user lists of one request into the portal store: prints figures, not a
# test. Linked as the daemon is (its main is not run).
add_executable(ac_bench_web_users ${CMAKE_CURRENT_LIST_DIR}/web_users_bench.cpp)
target_link_libraries(ac_bench_web_users PRIVATE ac_apmgrd_link ac_scratch_root PkgConfig::SQLITE3)
set_target_properties(ac_bench_web_users PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
