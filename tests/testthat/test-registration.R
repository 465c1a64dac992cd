test_that("the routine table holds the five routines in order", {
  routines <- getDLLRegisteredRoutines("tarnWeave")
  calls <- routines$.Call
  expect_identical(
    names(calls),
    c("_tarnWeave_discWindowArea", "_tarnWeave_localCurvesR",
      "_tarnWeave_localCurvesWeightedR", "_tarnWeave_nearestLabelsR",
      "_tarnWeave_concaveHullR"))
  expect_identical(vapply(calls, function(r) r$numParameters, integer(1)),
                   setNames(c(5L, 11L, 13L, 5L, 4L), names(calls)))
  for (kind in c(".C", ".Fortran", ".External")) {
    expect_length(routines[[kind]], 0)
  }
})

test_that("R checks argument counts against the table", {
  cases <- list(
    list("_tarnWeave_discWindowArea", 4),
    list("_tarnWeave_localCurvesR", 10),
    list("_tarnWeave_localCurvesWeightedR", 14),
    list("_tarnWeave_nearestLabelsR", 6),
    list("_tarnWeave_concaveHullR", 3))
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
