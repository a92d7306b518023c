# The AP emulator's frames and its state machine against a scripted controller.
ac_add_unit_test(ap_emulator_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ap_emulator_test.cpp
  LIBS ac_ap_emulator ac_test_support)
