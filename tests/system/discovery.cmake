# Discovery, admission and supervision of APs by the real apmgrd, driven by
# the AP emulator (root: namespaces and raw sockets; skipped otherwise).
ac_add_system_test(discovery_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/discovery_admission_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/discovery_supervision_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/discovery_push_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/discovery_scale_test.cpp
  LIBS ac_ap_emulator)
foreach(_dep apmgrd ctlprobe)
  if(TARGET ${_dep})
    add_dependencies(discovery_system_test ${_dep})
  endif()
endforeach()
