# libmxu: SSID text conversion, portal tables and verdicts, expiry sweeps and
# notices, kernel link, NAT rules, requests to a controller, SMS codes, and the
# symbols a loading program provides. The tests link the real shared library;
# those that move libmxu's clock or provide its interposable symbols export
# their own (ENABLE_EXPORTS).
add_library(ac_mxu_test_util STATIC ${CMAKE_CURRENT_LIST_DIR}/mxu_test_util.cpp)
target_link_libraries(ac_mxu_test_util PUBLIC mxu ac_scratch_root ac_platform Threads::Threads)
target_include_directories(ac_mxu_test_util PUBLIC ${CMAKE_CURRENT_LIST_DIR}
                           ${PROJECT_SOURCE_DIR}/cbb/cbb_mxu)

ac_add_unit_test(mxu_encode_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mxu_encode_test.cpp LIBS mxu)

foreach(_t tables timeout kernel sms)
  ac_add_unit_test(mxu_${_t}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mxu_${_t}_test.cpp ${CMAKE_CURRENT_LIST_DIR}/mxu_fake_clock.cpp
    LIBS ac_mxu_test_util ZLIB::ZLIB)
  set_target_properties(mxu_${_t}_test PROPERTIES ENABLE_EXPORTS ON)
endforeach()
# The portal service's peers run as other users: the harness's skip and waits.
target_link_libraries(mxu_kernel_test PRIVATE ac_test_support)

ac_add_unit_test(mxu_request_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mxu_request_test.cpp
  LIBS ac_mxu_test_util ac_test_support ZLIB::ZLIB)

ac_add_unit_test(mxu_interpose_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mxu_interpose_test.cpp
  LIBS ac_mxu_test_util)
set_target_properties(mxu_interpose_test PROPERTIES ENABLE_EXPORTS ON)
