# Database writer benchmark: prints figures, not a test. Linked as the
# daemon is (its main is not run).
add_executable(ac_bench_writer ${CMAKE_CURRENT_LIST_DIR}/writer_bench.cpp)
target_link_libraries(ac_bench_writer PRIVATE ac_apmgrd_link ac_scratch_root PkgConfig::SQLITE3 Threads::Threads)
set_target_properties(ac_bench_writer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
