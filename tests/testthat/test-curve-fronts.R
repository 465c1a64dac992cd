# The local curve routines below local_curves(): argument checks, NA and
# the complete curves' factor and transforms.

# Five points on a line, labels 1, 2, 1, 2, 1; the last one far away.
fixture <- function() {
  list(x = c(0, 1, 2.5, 3, 40), y = c(0, 0, 0, 0, 0), labels = c(1L, 2L, 1L, 2L, 1L),
       breaks = c(0, 1, 2, 3))
}

# Calls one of the four routines with the fixture, overriding some arguments;
# the two older routines know only the first two transforms.
call_curves <- function(routine, ..., transform = "sqrt_difference") {
  a <- utils::modifyList(fixture(), list(...))
  roots <- transform == "sqrt_difference"
  n <- length(a$x)
  nb <- length(a$breaks) - 1
  factor <- if (is.null(a$factor)) matrix(1, n, nb) else a$factor
  rate <- if (is.null(a$rate)) c(0.1, 0.2) else a$rate
  common <- list(a$breaks, a$breaks[-1], rep(1, n), rate, factor)
  # One membership of weight 1 per point.
  members <- list(0:n, a$labels, rep(1, n))
  args <- switch(routine,
    localCurvesR = c(list(a$x, a$y, a$labels, 2L), common, list(roots, FALSE)),
    localCurvesWeightedR = c(list(a$x, a$y), members, list(2L), common,
                             list(roots, FALSE)),
    localCurvesCompleteR = c(list(a$x, a$y, a$labels, 2L), common,
                             list(transform, FALSE)),
    localCurvesWeightedCompleteR = c(list(a$x, a$y), members, list(2L), common,
                                     list(transform, FALSE)))
  do.call(getFromNamespace(routine, "tarnWeave"), args)
}

routines <- c("localCurvesR", "localCurvesWeightedR", "localCurvesCompleteR",
              "localCurvesWeightedCompleteR")

test_that("coordinates and breaks whose squares leave the safe range are refused", {
  range_msg <- "must be 0 or of magnitude within \\[1e-130, 1e150\\]"
  cases <- list(
    list(args = list(x = c(0, 1, 2.5, 3, 1e151)), error = paste0("'x' ", range_msg, ".*element 5 is 1e\\+151")),
    list(args = list(y = c(0, 0, -1e-131, 0, 0)), error = paste0("'y' ", range_msg, ".*element 3")),
    list(args = list(breaks = c(0, 1e-140, 2, 3)), error = "positive values of 'breaks' must lie within \\[1e-130, 1e150\\]: element 2"),
    list(args = list(breaks = c(0, 1, 2, 1e151)), error = "positive values of 'breaks'.*element 4"),
    # The existing message still comes first for a range beyond any double.
    list(args = list(x = c(-1e308, 1, 2.5, 3, 1e308)), error = "too wide to be represented"),
    list(args = list(x = c(0, 1, NA, 3, 4)), error = "'x' must be finite: element 3"))
  for (routine in routines) {
    for (case in cases) {
      expect_error(do.call(call_curves, c(list(routine), case$args)), case$error,
                   info = paste(routine, case$error))
    }
  }
})

test_that("the limits themselves, zero and negative breaks are accepted", {
  for (routine in routines) {
    expect_silent(call_curves(routine, x = c(0, 1e-130, -1e150, 1e150, 3)))
    expect_silent(call_curves(routine, breaks = c(1e-200, -1, 1e-130, 3)))
  }
})

test_that("the complete routines refuse an unknown transform and a factor of the wrong shape", {
  for (routine in c("localCurvesCompleteR", "localCurvesWeightedCompleteR")) {
    expect_error(call_curves(routine, transform = "sqrt"),
                 "'transform' must be one of .* not \"sqrt\"", info = routine)
    expect_error(call_curves(routine, factor = matrix(1, 0, 3)),
                 "'areaFactor' must have one row per point \\(5\\), not 0", info = routine)
    expect_error(call_curves(routine, factor = matrix(1, 5, 2)),
                 "'areaFactor' has 2 columns, fewer than the number of bins", info = routine)
  }
})

test_that("entries nothing computed and NaN values come back as NA", {
  # Rate 0 in the standardised form: empty sums give 0 / 0.
  for (routine in routines) {
    res <- call_curves(routine, rate = c(0, 0), transform = "standardised")
    expect_identical(dim(res$value), c(5L, 2L, 3L))
    # The far point takes no part; the complete routines still compute it.
    expect_identical(res$cell, c(TRUE, TRUE, TRUE, TRUE, FALSE), info = routine)
    expect_identical(res$value[5, , ], matrix(NA_real_, 2, 3), info = routine)
    missing <- is.na(res$value)
    expect_identical(res$value[missing], rep(NA_real_, sum(missing)), info = routine)
    # A neighbour over an expectation of 0 is infinite; no neighbour is 0 / 0.
    expect_true(all(res$value[!missing] == Inf), info = routine)
    expect_true(any(!missing), info = routine)
  }
})

test_that("complete counts are the neighbours within each break, for every point", {
  f <- fixture()
  d <- as.matrix(dist(cbind(f$x, f$y)))
  diag(d) <- Inf
  for (routine in c("localCurvesCompleteR", "localCurvesWeightedCompleteR")) {
    res <- call_curves(routine, transform = "count")
    for (m in 1:3) {
      want <- sapply(1:2, function(k) rowSums(d[, f$labels == k, drop = FALSE] <= f$breaks[m + 1]))
      expect_identical(res$value[, , m], unname(want), info = paste(routine, m))
    }
    expect_identical(res$cell, c(TRUE, TRUE, TRUE, TRUE, FALSE))
  }
})

test_that("a 0 x 0 factor is factor 1 everywhere, bit for bit", {
  for (routine in c("localCurvesCompleteR", "localCurvesWeightedCompleteR")) {
    for (transform in c("sqrt_difference", "standardised", "L_minus_r", "count")) {
      expect_identical(call_curves(routine, factor = matrix(0, 0, 0), transform = transform),
                       call_curves(routine, transform = transform),
                       info = paste(routine, transform))
    }
  }
})
