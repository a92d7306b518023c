# The APs' portal checks, neighbour lists and PMK-R0 keys: each parser of
# what an AP sends through its handler, linked as the daemon is.
foreach(_t fuzz_portal_check fuzz_neighbor_upload fuzz_pmk_r0_upload)
  ac_add_fuzz(${_t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_t}.cpp
    LIBS ac_apmgrd_link ac_scratch_root)
endforeach()
