# The real apremoted with fake slaves on the loopback interface, over its AC
# link port and its control socket.
ac_add_system_test(remote_system_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/remote_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/remote_master_test.cpp
  LIBS ac_fake_slave
  DEPENDS apremoted)

# The real apmgrd as slave of the real apremoted, each in its own network
# namespace, with an emulated AP behind the slave (root needed; skipped
# otherwise, saying so).
ac_add_system_test(remote_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/batch_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/remote_e2e_test.cpp
  LIBS ac_ap_emulator PkgConfig::SQLITE3
  DEPENDS apremoted apmgrd)

# The real apremoted against slaves that lie: packets claiming more than they
# carry, pictures and answers nobody asked for, partial packets holding the
# reassembly buffers, links that never join, churners from other addresses
# next to a joining slave, a connect/close flood, uploads without end (the
# store's rows read through the test's own connection).
ac_add_system_test(remote_hostile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/apmgrd_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/remote_rig.cpp
          ${CMAKE_CURRENT_LIST_DIR}/remote_hostile_test.cpp
  LIBS ac_fake_slave PkgConfig::SQLITE3
  DEPENDS apremoted)
