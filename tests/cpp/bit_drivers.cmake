# Drivers of the bit checks: <name>_O0, <name>_O2 and <name>_O3 (with
# -march=native where the compiler takes it), all without contraction, each
# built from the driver's main file and one kernel source.
include_guard(GLOBAL)
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-march=native TARNWEAVE_HAS_MARCH_NATIVE)

function(add_bit_drivers name main kernel)
  set(flags_O0 -O0)
  set(flags_O2 -O2)
  set(flags_O3 -O3)
  if(TARNWEAVE_HAS_MARCH_NATIVE)
    list(APPEND flags_O3 -march=native)
  endif()
  foreach(level O0 O2 O3)
    set(target ${name}_${level})
    add_executable(${target} ${main} ${kernel})
    target_include_directories(${target} PRIVATE ${TARNWEAVE_SRC})
    # Appended after the build type's flags, so this level is the one in force.
    target_compile_options(${target} PRIVATE ${flags_${level}} -ffp-contract=off)
  endforeach()
endfunction()
