# Every module library links on its own. For each static library of the
# program tree a small program takes all of the library's objects and, beside
# them, only what the library declares it links (its link libraries, in
# order). A call into a library it does not declare, such as an upward call
# made without its module's ops table, leaves an undefined symbol, and the
# build fails here, not in whichever unit test happens to link a few objects.
#
# A library that stands in for a module only in a unit test, whose test links
# stand-ins for the rest, is marked with the target property
# AC_NO_LINK_CHECK.

function(_ac_static_libraries dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(_found "")
  foreach(_t ${_targets})
    get_target_property(_type ${_t} TYPE)
    get_target_property(_skip ${_t} AC_NO_LINK_CHECK)
    if(_type STREQUAL "STATIC_LIBRARY" AND NOT _skip)
      list(APPEND _found ${_t})
    endif()
  endforeach()
  foreach(_d ${_subdirs})
    if(NOT _d STREQUAL "${PROJECT_SOURCE_DIR}/tests")
      _ac_static_libraries(${_d} _sub)
      list(APPEND _found ${_sub})
    endif()
  endforeach()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

# Call once, after every library of the program tree is declared.
function(ac_add_link_checks)
  _ac_static_libraries(${PROJECT_SOURCE_DIR} _libs)
  foreach(_lib ${_libs})
    set(_check ac_link_check_${_lib})
    add_executable(${_check} ${PROJECT_SOURCE_DIR}/cmake/link_check_main.cpp)
    target_link_libraries(${_check} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${_lib}>")
    set_target_properties(${_check} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/link_check)
  endforeach()
endfunction()
