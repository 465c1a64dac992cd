# The hull must not depend on how it was compiled: the same inputs built at
# -O0, -O2 and -O3 -march=native (all without contraction) must print the
# same bits. Included by CMakeLists.txt to define the drivers and the test;
# run with -P, the same file compares the three outputs.

if(CMAKE_SCRIPT_MODE_FILE)
  set(reference "")
  foreach(driver ${HULL_BITS_O0} ${HULL_BITS_O2} ${HULL_BITS_O3})
    execute_process(COMMAND ${driver} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${driver} failed: ${rc}")
    endif()
    get_filename_component(name ${driver} NAME)
    file(WRITE ${HULL_BITS_OUT}/${name}.txt "${out}")
    string(LENGTH "${out}" size)
    if(size LESS 1000)
      message(FATAL_ERROR "${driver} printed almost nothing")
    endif()
    if(reference STREQUAL "")
      set(reference "${out}")
      set(referenceName ${name})
    elseif(NOT out STREQUAL reference)
      message(FATAL_ERROR
        "${name} and ${referenceName} give different hull bits; "
        "compare ${HULL_BITS_OUT}/${name}.txt with ${HULL_BITS_OUT}/${referenceName}.txt")
    endif()
  endforeach()
  message(STATUS "hull bits identical across builds (${size} bytes each)")
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/bit_drivers.cmake)
add_bit_drivers(hull_bits ${CMAKE_CURRENT_LIST_DIR}/hull_bits_main.cpp
                "${TARNWEAVE_SRC}/concaveman.cpp;${TARNWEAVE_SRC}/concaveman_check.cpp")

add_test(NAME concave_hull_bits_across_builds
         COMMAND ${CMAKE_COMMAND}
                 -DHULL_BITS_O0=$<TARGET_FILE:hull_bits_O0>
                 -DHULL_BITS_O2=$<TARGET_FILE:hull_bits_O2>
                 -DHULL_BITS_O3=$<TARGET_FILE:hull_bits_O3>
                 -DHULL_BITS_OUT=${CMAKE_CURRENT_BINARY_DIR}
                 -P ${CMAKE_CURRENT_LIST_FILE})
