# The committed call wrappers must be what Rcpp's attributes generate from
# the fronts; a stale pair would register the wrong routine table.
find_program(RSCRIPT Rscript)
if(RSCRIPT)
  add_test(NAME generated_call_wrappers_are_fresh
           COMMAND ${RSCRIPT} ${CMAKE_CURRENT_SOURCE_DIR}/check_generated_wrappers.R
                   ${CMAKE_CURRENT_SOURCE_DIR}/../..)
endif()
