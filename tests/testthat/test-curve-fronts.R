# The local curve routines below local_curves(): argument checks, NA and
# the complete curves' factor and transforms.

# Five points on a line, labels 1, 2, 1, 2, 1; the last one far away.
fixture <- function() {
  list(x = c(0, 1, 2.5, 3, 40), y = c(0, 0, 0, 0, 0), labels = c(1L, 2L, 1L, 2L, 1L),
       breaks = c(0, 1, 2, 3))
}

# Calls one of the routines with the fixture, overriding some arguments:
# the two older routines (which know only the first two transforms) or the
# request front with codes or memberships, used-only or complete.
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
  rows <- list(start = 0:n, label = a$labels, weight = rep(1, n))
  request <- function(labels, mode) {
    c(list(a$x, a$y, labels, 2L), common, list(mode, transform, FALSE))
  }
  args <- switch(routine,
    localCurvesR = c(list(a$x, a$y, a$labels, 2L), common, list(roots, FALSE)),
    localCurvesWeightedR = c(list(a$x, a$y), members, list(2L), common,
                             list(roots, FALSE)),
    used_only_codes = request(a$labels, "used_only"),
    used_only_members = request(rows, "used_only"),
    complete_codes = request(a$labels, "complete"),
    complete_members = request(rows, "complete"))
  front <- if (startsWith(routine, "localCurves")) routine else "localCurvesRequestR"
  do.call(getFromNamespace(front, "tarnWeave"), args)
}

routines <- c("localCurvesR", "localCurvesWeightedR", "used_only_codes",
              "used_only_members", "complete_codes", "complete_members")
complete_routines <- c("complete_codes", "complete_members")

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

test_that("the request front refuses an unknown transform and a factor of the wrong shape", {
  for (routine in complete_routines) {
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
  for (routine in complete_routines) {
    res <- call_curves(routine, transform = "count")
    for (m in 1:3) {
      want <- sapply(1:2, function(k) rowSums(d[, f$labels == k, drop = FALSE] <= f$breaks[m + 1]))
      expect_identical(res$value[, , m], unname(want), info = paste(routine, m))
    }
    expect_identical(res$cell, c(TRUE, TRUE, TRUE, TRUE, FALSE))
  }
})

test_that("a 0 x 0 factor is factor 1 everywhere, bit for bit", {
  for (routine in complete_routines) {
    for (transform in c("sqrt_difference", "standardised", "L_minus_r", "count")) {
      expect_identical(call_curves(routine, factor = matrix(0, 0, 0), transform = transform),
                       call_curves(routine, transform = transform),
                       info = paste(routine, transform))
    }
  }
})

test_that("a used-only request gives the older routines' results exactly", {
  pairs <- list(c("localCurvesR", "used_only_codes"),
                c("localCurvesWeightedR", "used_only_members"))
  factors <- list(NULL, matrix(c(0.5, 0.75, 1, 1.25, 1.5), 5, 3))
  for (pair in pairs) {
    for (transform in c("sqrt_difference", "standardised")) {
      for (factor in factors) {
        expect_identical(call_curves(pair[2], transform = transform, factor = factor),
                         call_curves(pair[1], transform = transform, factor = factor),
                         info = paste(pair[2], transform))
      }
      # Without a factor: factor 1, bit for bit.
      expect_identical(call_curves(pair[2], transform = transform, factor = matrix(0, 0, 0)),
                       call_curves(pair[1], transform = transform),
                       info = paste(pair[2], transform, "no factor"))
    }
  }
})

test_that("the request front names what is wrong with its mode and labels", {
  cases <- list(
    list(routine = "complete_codes", args = list(), mode = "all",
         error = "'mode' must be \"used_only\" or \"complete\", not \"all\""),
    list(routine = "used_only_codes", args = list(transform = "L_minus_r"),
         error = "'transform' \"L_minus_r\" needs mode \"complete\""),
    list(routine = "used_only_codes", args = list(transform = "count"),
         error = "'transform' \"count\" needs mode \"complete\""))
  for (case in cases) {
    args <- c(list(case$routine), case$args)
    if (!is.null(case$mode)) {
      f <- fixture()
      expect_error(localCurvesRequestR(f$x, f$y, f$labels, 2L, f$breaks, f$breaks[-1],
                                       rep(1, 5), c(0.1, 0.2), matrix(0, 0, 0),
                                       case$mode, "count", FALSE),
                   case$error, fixed = TRUE)
    } else {
      expect_error(do.call(call_curves, args), case$error, fixed = TRUE)
    }
  }
  f <- fixture()
  for (rows in list(list(start = 0:5, label = f$labels), list(0:5, f$labels, rep(1, 5)))) {
    expect_error(localCurvesRequestR(f$x, f$y, rows, 2L, f$breaks, f$breaks[-1],
                                     rep(1, 5), c(0.1, 0.2), matrix(0, 0, 0),
                                     "complete", "count", FALSE),
                 "'labels' as memberships must be a list of 'start', 'label' and 'weight'")
  }
  expect_error(localCurvesRequestR(f$x, f$y, list(start = 0:4, label = f$labels,
                                                  weight = rep(1, 5)),
                                   2L, f$breaks, f$breaks[-1], rep(1, 5), c(0.1, 0.2),
                                   matrix(0, 0, 0), "complete", "count", FALSE),
               "'memberStart' must have length\\(x\\) \\+ 1 = 6 values, not 5")
})
