# Benchmark programs: they print figures and are not tests.
add_executable(ac_bench_admission ${CMAKE_CURRENT_LIST_DIR}/ap_admission_bench.cpp)
target_link_libraries(ac_bench_admission PRIVATE ac_ap_emulator ac_test_support)
set_target_properties(ac_bench_admission PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
foreach(_dep apmgrd apcloudd ctlprobe)
  if(TARGET ${_dep})
    add_dependencies(ac_bench_admission ${_dep})
  endif()
endforeach()

# Client reports, statistics and memory with 512 APs and 4096 clients.
add_executable(ac_bench_clients ${CMAKE_CURRENT_LIST_DIR}/clients_bench.cpp)
target_link_libraries(ac_bench_clients PRIVATE ac_ap_emulator ac_test_support)
set_target_properties(ac_bench_clients PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(TARGET apmgrd)
  add_dependencies(ac_bench_clients apmgrd)
endif()

# apmgrd as a slave ordered to restore a configuration backup announced as
# N MiB (default 1 GiB): its peak resident memory beside its peak before the
# order, and the bytes fetched into "/var" beside the size announced.
add_executable(ac_bench_fetch_ceiling ${CMAKE_CURRENT_LIST_DIR}/fetch_ceiling_bench.cpp)
target_link_libraries(ac_bench_fetch_ceiling PRIVATE ac_fake_master ac_test_support)
set_target_properties(ac_bench_fetch_ceiling PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(TARGET apmgrd)
  add_dependencies(ac_bench_fetch_ceiling apmgrd)
endif()
