# libboardio, linked as the programs that load it link it.
ac_add_unit_test(boardio_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/boardio_ports_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/boardio_link_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/boardio_gpio_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/boardio_test_util.cpp
  LIBS ac_boardio ac_test_support)
