# Each program's weak symbols of our own code (the stand-ins of parts not
# built yet) against the committed list weak_symbols/PROGRAM.txt; fails also
# when a stand-in has a real definition somewhere in the build. A new program
# adds its name here with its list. The two editions of the controller leave
# out each other's objects (the cloud edition's twins and own code live
# under cbb/ac_wtpv2/apcloudd, its sql twin is ac_sql_cloud).
set(_other_apmgrd "cbb/ac_wtpv2/apcloudd/|cbb/ac_wtpv2/ac_local/CMakeFiles/ac_sql_cloud.dir/")
set(_other_apcloudd "cbb/ac_wtpv2/ac_local/")
foreach(_prog apmgrd apcloudd ctlprobe filepack logkeeperd)
  add_test(NAME weak_symbols.${_prog}
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_weak_symbols.sh $<TARGET_FILE:${_prog}>
                   ${CMAKE_CURRENT_LIST_DIR}/${_prog}.txt ${CMAKE_BINARY_DIR} "${_other_${_prog}}")
endforeach()
# apremoted's store reuses names apmgrd defines for itself (sqlite_init,
# sqlite_exit): real definitions are looked for among its own objects.
add_test(NAME weak_symbols.apremoted
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_weak_symbols.sh $<TARGET_FILE:apremoted>
                 ${CMAKE_CURRENT_LIST_DIR}/apremoted.txt ${CMAKE_BINARY_DIR} "" cbb/ac_wtpv2/apremoted/)
