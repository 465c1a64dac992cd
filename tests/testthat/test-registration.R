parameter_counts <- function(calls) {
  vapply(calls, function(r) r$numParameters, integer(1))
}

test_that("the routine table starts with the five routines in order", {
  routines <- getDLLRegisteredRoutines("tarnWeave")
  counts <- parameter_counts(routines$.Call)
  first <- c("_tarnWeave_discWindowArea" = 5L, "_tarnWeave_localCurvesR" = 11L,
             "_tarnWeave_localCurvesWeightedR" = 13L,
             "_tarnWeave_nearestLabelsR" = 5L, "_tarnWeave_concaveHullR" = 4L)
  expect_identical(head(counts, 5), first)
  for (kind in c(".C", ".Fortran", ".External")) {
    expect_length(routines[[kind]], 0)
  }
})

test_that("newer routines follow the five, each listed once", {
  counts <- parameter_counts(getDLLRegisteredRoutines("tarnWeave")$.Call)
  later <- counts[-(1:5)]
  expect_false(anyDuplicated(names(counts)) > 0)
  newer <- c("_tarnWeave_localCurvesRequestR" = 13L,
             "_tarnWeave_discWindowShareR" = 5L,
             "_tarnWeave_concaveHullCheckedR" = 4L,
             "_tarnWeave_pointTableR" = 1L,
             "_tarnWeave_putPointBlockR" = 4L,
             "_tarnWeave_localCurvesIntoR" = 15L,
             "_tarnWeave_imageRunsR" = 1L,
             "_tarnWeave_nearestPointsR" = 6L,
             "_tarnWeave_windowPointsR" = 4L,
             "_tarnWeave_relabelBlockR" = 26L,
             "_tarnWeave_relabelPointPValuesR" = 5L,
             "_tarnWeave_crossPairsR" = 11L)
  expect_identical(later[names(newer)], newer)
})

test_that("R checks argument counts against the table", {
  cases <- list(
    list("_tarnWeave_discWindowArea", 4),
    list("_tarnWeave_localCurvesR", 10),
    list("_tarnWeave_localCurvesWeightedR", 14),
    list("_tarnWeave_nearestLabelsR", 6),
    list("_tarnWeave_concaveHullR", 3),
    list("_tarnWeave_localCurvesRequestR", 12),
    list("_tarnWeave_discWindowShareR", 4),
    list("_tarnWeave_concaveHullCheckedR", 5),
    list("_tarnWeave_nearestPointsR", 7),
    list("_tarnWeave_windowPointsR", 5),
    list("_tarnWeave_relabelBlockR", 25),
    list("_tarnWeave_relabelPointPValuesR", 4),
    list("_tarnWeave_crossPairsR", 9))
  for (case in cases) {
    args <- c(list(case[[1]]), rep(list(1), case[[2]]), PACKAGE = "tarnWeave")
    expect_error(do.call(.Call, args), "Incorrect number of arguments",
                 info = case[[1]])
  }
})

test_that("names outside the table are not found", {
  # Dynamic lookup is off, so even the registration entry point is not a routine.
  expect_error(.Call("R_init_tarnWeave", PACKAGE = "tarnWeave"))
  expect_error(.Call("localCurvesR", PACKAGE = "tarnWeave"))
})

test_that("a failure below a wrapper becomes an ordinary R error with C++ classes", {
  cond <- tryCatch(
    .Call("_tarnWeave_concaveHullR", numeric(0), numeric(0), 2, 0,
          PACKAGE = "tarnWeave"),
    error = function(e) e)
  expect_identical(conditionMessage(cond), "concave_hull: no points")
  expect_identical(tail(class(cond), 3), c("C++Error", "error", "condition"))
  expect_identical(class(cond)[1], "std::invalid_argument")
})
