# The real apremoted with fake slaves on the loopback interface: the slave
# upgrade and the client store with its statistics.
ac_add_system_test(remote_slaves_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/remote_slaves_test.cpp
  LIBS ac_fake_slave
  DEPENDS apremoted)
