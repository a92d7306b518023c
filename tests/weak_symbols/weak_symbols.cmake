# No program links a weak definition of our own code: every function has one
# real definition, so none can silently win or lose at link time against a
# second copy. A new program adds its name here.
foreach(_prog apmgrd apcloudd apremoted ctlprobe filepack logkeeperd)
  add_test(NAME weak_symbols.${_prog}
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_weak_symbols.sh $<TARGET_FILE:${_prog}> ${CMAKE_BINARY_DIR})
endforeach()
