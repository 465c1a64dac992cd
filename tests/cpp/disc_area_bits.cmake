# Disc areas must not depend on how they were compiled, nor change under a
# rewrite of the kernel: the drivers built at -O0, -O2 and -O3 -march=native
# (all without contraction) must each print exactly the reference bits in
# data/disc_area_bits.txt. Included by CMakeLists.txt to define the drivers
# and the test; run with -P, the same file does the comparison.
#
# A deliberate change of results needs a new reference: build, then
#   ./disc_area_bits_O2 > tests/cpp/data/disc_area_bits.txt

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ ${DISC_AREA_BITS_REFERENCE} reference)
  string(LENGTH "${reference}" size)
  if(size LESS 1000)
    message(FATAL_ERROR "${DISC_AREA_BITS_REFERENCE} holds almost nothing")
  endif()
  foreach(driver ${DISC_AREA_BITS_O0} ${DISC_AREA_BITS_O2} ${DISC_AREA_BITS_O3})
    execute_process(COMMAND ${driver} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${driver} failed: ${rc}")
    endif()
    get_filename_component(name ${driver} NAME)
    file(WRITE ${DISC_AREA_BITS_OUT}/${name}.txt "${out}")
    if(NOT out STREQUAL reference)
      message(FATAL_ERROR
        "${name} prints other disc-area bits than the reference; "
        "diff ${DISC_AREA_BITS_OUT}/${name}.txt ${DISC_AREA_BITS_REFERENCE}")
    endif()
  endforeach()
  message(STATUS "disc-area bits match the reference in every build (${size} bytes)")
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/bit_drivers.cmake)
add_bit_drivers(disc_area_bits ${CMAKE_CURRENT_LIST_DIR}/disc_area_bits_main.cpp ${TARNWEAVE_SRC}/window_geometry.cpp)

add_test(NAME disc_area_bits_match_reference
         COMMAND ${CMAKE_COMMAND}
                 -DDISC_AREA_BITS_O0=$<TARGET_FILE:disc_area_bits_O0>
                 -DDISC_AREA_BITS_O2=$<TARGET_FILE:disc_area_bits_O2>
                 -DDISC_AREA_BITS_O3=$<TARGET_FILE:disc_area_bits_O3>
                 -DDISC_AREA_BITS_REFERENCE=${CMAKE_CURRENT_LIST_DIR}/data/disc_area_bits.txt
                 -DDISC_AREA_BITS_OUT=${CMAKE_CURRENT_BINARY_DIR}
                 -P ${CMAKE_CURRENT_LIST_FILE})
