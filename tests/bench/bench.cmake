# Benchmark programs: they print figures and are not tests.
add_executable(ac_bench_admission ${CMAKE_CURRENT_LIST_DIR}/ap_admission_bench.cpp)
target_link_libraries(ac_bench_admission PRIVATE ac_ap_emulator ac_test_support)
set_target_properties(ac_bench_admission PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
foreach(_dep apmgrd ctlprobe)
  if(TARGET ${_dep})
    add_dependencies(ac_bench_admission ${_dep})
  endif()
endforeach()
