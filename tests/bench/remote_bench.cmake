# apremoted with 128 fake slaves joined, echoing and reporting clients: join
# time, CPU per minute and resident memory. A benchmark, not a test; CTest
# runs it once with 8 slaves and a 2-second window as a smoke.
add_executable(ac_bench_remote ${CMAKE_CURRENT_LIST_DIR}/remote_bench.cpp)
target_link_libraries(ac_bench_remote PRIVATE ac_fake_slave ac_test_support)
set_target_properties(ac_bench_remote PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(TARGET apremoted)
  add_dependencies(ac_bench_remote apremoted)
endif()
add_test(NAME bench_smoke.remote COMMAND ac_bench_remote 8 2)
set_tests_properties(bench_smoke.remote PROPERTIES
  ENVIRONMENT "AC_BUILD_DIR=${CMAKE_BINARY_DIR};AC_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# apremoted against lying slaves: resident memory after unsolicited and
# awaited answers, a join while partial packets fill the links' buffers,
# joins while connections that never join hold or churn the link slots,
# honest joins at three delays while two churners connect from 100 addresses.
# CTest runs it once with 20 answers, 5 holders, 3 joins and 2 honest joins a
# delay as a smoke.
add_executable(ac_bench_remote_hostile ${CMAKE_CURRENT_LIST_DIR}/remote_hostile_bench.cpp)
target_link_libraries(ac_bench_remote_hostile PRIVATE ac_fake_slave ac_test_support)
set_target_properties(ac_bench_remote_hostile PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(TARGET apremoted)
  add_dependencies(ac_bench_remote_hostile apremoted)
endif()
add_test(NAME bench_smoke.remote_hostile COMMAND ac_bench_remote_hostile 20 5 3 2)
set_tests_properties(bench_smoke.remote_hostile PROPERTIES
  ENVIRONMENT "AC_BUILD_DIR=${CMAKE_BINARY_DIR};AC_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# apremoted while one slave uploads new sessions flat out: the rows and file
# size it keeps for that slave, other slaves' join time meanwhile.
# CTest runs it once with 8 packets as a smoke.
add_executable(ac_bench_remote_upload ${CMAKE_CURRENT_LIST_DIR}/remote_upload_bench.cpp)
target_link_libraries(ac_bench_remote_upload PRIVATE ac_fake_slave ac_test_support PkgConfig::SQLITE3)
set_target_properties(ac_bench_remote_upload PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(TARGET apremoted)
  add_dependencies(ac_bench_remote_upload apremoted)
endif()
add_test(NAME bench_smoke.remote_upload COMMAND ac_bench_remote_upload 8)
set_tests_properties(bench_smoke.remote_upload PROPERTIES
  ENVIRONMENT "AC_BUILD_DIR=${CMAKE_BINARY_DIR};AC_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# apremoted while one host joins under fresh MACs: the rows, database file
# and resident memory that fresh MACs from one address cost beside four
# honest slaves behind another, and what joins closed at once leave known.
# CTest runs it once with 2 MACs of 2 packets, 2 honest packets and 20 joins
# as a smoke.
add_executable(ac_bench_remote_addr ${CMAKE_CURRENT_LIST_DIR}/remote_addr_bench.cpp)
target_link_libraries(ac_bench_remote_addr PRIVATE ac_fake_slave ac_test_support PkgConfig::SQLITE3)
set_target_properties(ac_bench_remote_addr PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(TARGET apremoted)
  add_dependencies(ac_bench_remote_addr apremoted)
endif()
add_test(NAME bench_smoke.remote_addr COMMAND ac_bench_remote_addr 2 2 2 20)
set_tests_properties(bench_smoke.remote_addr PROPERTIES
  ENVIRONMENT "AC_BUILD_DIR=${CMAKE_BINARY_DIR};AC_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
