# Database writer benchmark: prints figures, not a test. Linked with the
# module libraries directly (no daemon).
add_executable(writer_bench ${CMAKE_CURRENT_LIST_DIR}/writer_bench.cpp)
target_link_libraries(writer_bench PRIVATE ac_change PkgConfig::SQLITE3 Threads::Threads)
set_target_properties(writer_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
