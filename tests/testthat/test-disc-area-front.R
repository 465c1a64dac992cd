# The native routine behind disc_window_area(), called directly: these are
# its own checks and outcomes, whatever the R function does first.
area_routine <- function(x, y, r, n_segments, rings) {
  tarnWeave:::discWindowArea(x, y, r, n_segments, rings)
}
polygon_area <- function(n, r) n / 2 * r^2 * sin(2 * pi / n)
unit_square <- list(x = c(0, 1, 1, 0), y = c(0, 0, 1, 1))

test_that("a window vertex that is not finite is rejected by ring and vertex", {
  bad <- function(values, k, coord) {
    ring <- list(x = c(0, 1, 1, 0), y = c(0, 0, 1, 1))
    ring[[coord]][k] <- values
    ring
  }
  cases <- data.frame(
    value = c(NA, NaN, Inf, -Inf),
    vertex = c(3, 1, 4, 2),
    coord = c("x", "y", "y", "x"),
    message = c("window ring 2, vertex 3: 'x' must be finite, not NA",
                "window ring 2, vertex 1: 'y' must be finite, not NaN",
                "window ring 2, vertex 4: 'y' must be finite, not Inf",
                "window ring 2, vertex 2: 'x' must be finite, not -Inf"))
  for (i in seq_len(nrow(cases))) {
    rings <- list(unit_square, bad(cases$value[i], cases$vertex[i], cases$coord[i]))
    for (n in c(0, 2)) {
      expect_error(area_routine(rep(0.5, n), rep(0.5, n), 0.1, 64L, rings),
                   cases$message[i], fixed = TRUE, info = paste(cases$message[i], n))
    }
  }
  # An integer NA arrives as a double NA.
  expect_error(area_routine(0.5, 0.5, 0.1, 64L,
                            list(list(x = c(0L, 1L, NA), y = c(0L, 0L, 1L)))),
               "window ring 1, vertex 3: 'x' must be finite, not NA", fixed = TRUE)
  # The reading of the whole list, and the other arguments, are checked first.
  with_na <- bad(NA, 2, "x")
  expect_error(area_routine(1, 1, 1, 64L, list(with_na, list(1:3))),
               "Object was created without names.", fixed = TRUE)
  expect_error(area_routine(1, 1, -1, 64L, list(with_na)),
               "'r' must be a finite, non-negative number", fixed = TRUE)
  expect_error(area_routine(1, 1, 1, -4L, list(with_na)),
               "cannot create std::vector larger than max_size()", fixed = TRUE)
})

test_that("points with an infinite coordinate get NA on both paths", {
  px <- c(Inf, -Inf, 0.5, 0.5, Inf, 0.5)
  py <- c(0.5, 0.5, Inf, -Inf, NaN, 0.5)
  windows <- list(convex = list(unit_square),
                  clipped = list(unit_square, list(x = numeric(0), y = numeric(0))))
  for (name in names(windows)) {
    for (r in c(0.1, 0)) {
      got <- area_routine(px, py, r, 64L, windows[[name]])
      expect_identical(is.na(got), c(rep(TRUE, 5), FALSE), info = paste(name, r))
    }
  }
})

test_that("rings that double back, have a slit or wind twice get their clipped areas", {
  a0 <- polygon_area(64, 0.1)
  angle <- pi / 2 + (0:4) * 4 * pi / 5
  cases <- list(
    list(what = "bottom edge walked back and forth",
         ring = list(x = c(0, 1, .5, 1, 1, 0), y = c(0, 0, 0, 0, 1, 1)),
         x = c(0.5, 0.3), y = c(0.5, 0.6), want = c(a0, a0)),
    list(what = "zero-width slit",
         ring = list(x = c(0, .5, .5, .5, 1, 1, 0), y = c(0, 0, .5, 0, 0, 1, 1)),
         x = c(0.25, 0.75), y = c(0.75, 0.75), want = c(a0, a0)),
    list(what = "pentagram, twice around its centre",
         ring = list(x = cos(angle), y = sin(angle)),
         x = c(0, 0), y = c(0, 0.55), want = c(2 * a0, a0)))
  for (case in cases) {
    expect_equal(area_routine(case$x, case$y, 0.1, 64L, list(case$ring)), case$want,
                 tolerance = 1e-13, info = case$what)
  }
})

test_that("working through the points in batches changes no bit", {
  # At 2048 vertices a batch holds a few points, so the call crosses several.
  set.seed(3)
  px <- c(runif(30, -0.2, 1.2), NA, 0.5, Inf, 0)
  py <- c(runif(30, -0.2, 1.2), 0.5, NA, 0.5, 0)
  hole <- list(x = c(0.4, 0.4, 0.6, 0.6), y = c(0.4, 0.6, 0.6, 0.4))
  for (rings in list(list(unit_square), list(unit_square, hole))) {
    whole <- area_routine(px, py, 0.15, 2048L, rings)
    one_by_one <- vapply(seq_along(px), function(i)
      area_routine(px[i], py[i], 0.15, 2048L, rings), numeric(1))
    expect_identical(whole, one_by_one)
  }
})

test_that("memory follows the points that need it", {
  big <- .Machine$integer.max
  expect_identical(area_routine(numeric(0), numeric(0), 1, big, list(unit_square)),
                   numeric(0))
  expect_identical(area_routine(c(NA, Inf), c(0.5, 0.5), 1, big, list(unit_square)),
                   c(NA_real_, NA_real_))
  expect_identical(area_routine(c(0.5, 2), c(0.5, 2), 0, big, list(unit_square)),
                   c(0, 0))
  # Large vertex counts stay allowed at this level.
  expect_equal(area_routine(0.5, 0, 0.1, 1000000L, list(unit_square)),
               polygon_area(1e6, 0.1) / 2, tolerance = 1e-12)
})

test_that("values whose products of differences could overflow are refused", {
  sq <- list(unit_square)
  cases <- list(
    list(call = function() area_routine(1e200, 0.5, 0.1, 64L, sq),
         message = "'x' must be 0 or of magnitude within [1e-130, 1e150]: element 1"),
    list(call = function() area_routine(0.5, -1e151, 0.1, 64L, sq),
         message = "'y' must be 0 or of magnitude within [1e-130, 1e150]: element 1"),
    list(call = function() area_routine(c(0, 1e-300), c(0.5, 0.5), 0.1, 64L, sq),
         message = "'x' must be 0 or of magnitude within [1e-130, 1e150]: element 2"),
    list(call = function() area_routine(0.5, 0.5, 1e151, 64L, sq),
         message = "'r' must be 0 or within [1e-130, 1e150]"),
    list(call = function() area_routine(0.5, 0.5, 0.1, 64L,
                                        list(list(x = c(0, 1e200, 0), y = c(0, 0, 1)))),
         message = "window ring 1, vertex 2: coordinates must be 0 or of magnitude"),
    list(call = function() tarnWeave:::discWindowShareR(0.5, 0.5, c(1, 1e-300),
                                                        64L, sq),
         message = "'radii' must be 0 or within [1e-130, 1e150]: element 2"),
    list(call = function() tarnWeave:::discWindowShareR(1e160, 0.5, 1, 64L, sq),
         message = "'x' must be 0 or of magnitude within [1e-130, 1e150]: element 1"))
  for (case in cases) expect_error(case$call(), case$message, fixed = TRUE)
  # Non-finite points stay NA rather than an error.
  expect_identical(area_routine(c(Inf, NA), c(0.5, 0.5), 0.1, 64L, sq),
                   c(NA_real_, NA_real_))
})
