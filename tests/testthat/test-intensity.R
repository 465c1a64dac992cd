test_that("the kernel estimate is density.ppp's, one label at a time", {
  skip_if_not_installed("spatstat.explore")
  for (window in pattern_windows()) {
    p <- labelled_pattern(window, 300, seed = 9)
    X <- as_ppp(p, window)
    got <- intensity_at_points(p$x, p$y, p$labels, sigma = 0.1, window = window)
    expect_identical(colnames(got), levels(p$labels))
    for (b in levels(p$labels)) {
      want <- spatstat.explore::density.ppp(
        X, sigma = 0.1, weights = as.numeric(p$labels == b), at = "points",
        leaveoneout = TRUE, edge = TRUE)
      expect_lt(max_relative(got[, b], want), 1e-6)
    }
  }
})

test_that("in a rectangle it is the leave-one-out Gaussian sum over the kernel's mass", {
  skip_if_not_installed("spatstat.explore")
  window <- pattern_windows()$rectangle
  p <- labelled_pattern(window, 200, seed = 10)
  sigma <- 0.08
  got <- intensity_at_points(p$x, p$y, p$labels, sigma = sigma, window = window)
  d2 <- outer(p$x, p$x, "-")^2 + outer(p$y, p$y, "-")^2
  kernel <- exp(-d2 / (2 * sigma^2)) / (2 * pi * sigma^2)
  diag(kernel) <- 0
  mass <- (pnorm(1.2, p$x, sigma) - pnorm(0, p$x, sigma)) *
    (pnorm(1, p$y, sigma) - pnorm(0, p$y, sigma))
  member <- outer(as.integer(p$labels), 1:3, "==") + 0
  expect_lt(max_relative(unname(got), kernel %*% member / mass), 1e-6)
  # Memberships: each point leaves itself out of every label it has.
  share <- cbind(a = runif(200), b = 1, c = 0.25)
  got <- intensity_at_points(p$x, p$y, share, sigma = sigma, window = window)
  expect_lt(max_relative(unname(got), kernel %*% share / mass), 1e-6)
})

test_that("per-point counts over the intensity equal localKcross.inhom", {
  skip_if_not_installed("spatstat.explore")
  # spatstat's local functions run on 513 radii up to rmax; these breaks
  # lie on that grid.
  breaks <- c(0, 0.02, 0.05, 0.1)
  rmax <- 0.1024
  for (window in pattern_windows()) {
    p <- labelled_pattern(window, 300, seed = 12)
    X <- as_ppp(p, window)
    lambda <- cbind(a = 300 * exp(p$x), b = 200 * (1 + p$y), c = 250 + 0 * p$x)
    got <- local_curves(p$x, p$y, p$labels, breaks, window = window,
                        edge_correction = FALSE, transform = "count",
                        intensity = lambda)
    area <- spatstat.geom::area(X$window)
    at <- grid_index(seq(0, rmax, length.out = 513), breaks[-1])
    worst <- 0
    for (a in levels(p$labels)) for (b in levels(p$labels)) {
      I <- which(p$labels == a)
      K <- spatstat.explore::localKcross.inhom(
        X, a, b, lambdaFrom = lambda[I, a],
        lambdaTo = lambda[p$labels == b, b], rmax = rmax, correction = "none",
        verbose = FALSE)
      want <- t(as.matrix(as.data.frame(K)[at, seq_along(I)])) *
        lambda[I, a] * area / length(I)
      worst <- max(worst, max_relative(got$value[I, b, ], want))
    }
    expect_lt(worst, 1e-10)
  }
})

test_that("an intensity changes only what neighbours contribute and the rates", {
  window <- pattern_windows()$holed
  p <- labelled_pattern(window, 200, seed = 13)
  n <- length(p$x)
  lambda <- cbind(a = 100 + p$x * 50, b = 80 + p$y * 40, c = 60)
  own <- lambda[cbind(seq_len(n), as.integer(p$labels))]
  w <- runif(n, 0.5, 2)
  got <- local_curves(p$x, p$y, p$labels, c(0, 0.05, 0.1), window = window,
                      weights = w, intensity = lambda)
  want <- local_curves(p$x, p$y, p$labels, c(0, 0.05, 0.1), window = window,
                       weights = w / own, label_rate = c(1, 1, 1))
  expect_identical(got$value, want$value)
  expect_true(got$intensity)
  # Memberships divide each membership by its label's intensity.
  one_hot <- outer(as.integer(p$labels), 1:3, "==") + 0
  expect_equal(local_curves(p$x, p$y, one_hot, c(0, 0.05, 0.1), window = window,
                            weights = w, intensity = unname(lambda))$value,
               unname(got$value), ignore_attr = TRUE, tolerance = 1e-14)
  # Columns named by label are taken by name.
  expect_identical(local_curves(p$x, p$y, p$labels, c(0, 0.05, 0.1),
                                window = window, weights = w,
                                intensity = lambda[, 3:1])$value, got$value)
  expect_output(print(got), "weight / intensity")
})

test_that("NA intensities are allowed only outside the window", {
  window <- pattern_windows()$holed
  p <- labelled_pattern(window, 100, seed = 14)
  x <- c(p$x, 0.3)
  y <- c(p$y, 0.3)
  labels <- factor(c(as.character(p$labels), "a"))
  lambda <- matrix(100, 101, 3, dimnames = list(NULL, c("a", "b", "c")))
  lambda[101, ] <- NA
  expect_warning(local_curves(x, y, labels, c(0, 0.1), window = window,
                              intensity = lambda),
                 class = "tarnWeave_warning_outside")
  lambda[7, as.integer(labels[7])] <- NA
  cnd <- tryCatch(suppressWarnings(
    local_curves(x, y, labels, c(0, 0.1), window = window, intensity = lambda)),
    error = function(e) e)
  expect_s3_class(cnd, "tarnWeave_error_value")
  expect_identical(cnd$arg, "intensity")
  expect_match(conditionMessage(cnd), "point 7,")
  # In a cohort the point keeps its place among all points.
  image <- rep(c("p", "q"), length.out = 101)
  calls <- list(
    quote(local_curves(x, y, labels, c(0, 0.1), window = window,
                       intensity = lambda, image = image)),
    quote(local_curves(x, y, labels, c(0, 0.1), window = window,
                       intensity = lambda, image = image, summary = TRUE)),
    quote(cross_curves(x, y, labels, c(0, 0.1), window = window,
                       intensity = lambda, image = image)))
  for (call in calls) {
    cnd <- tryCatch(suppressWarnings(eval(call)), error = function(e) e)
    expect_s3_class(cnd, "tarnWeave_error_value")
    expect_match(conditionMessage(cnd), "point 7,", info = deparse(call))
  }
})

test_that("bad intensities are refused naming the argument", {
  window <- pattern_windows()$rectangle
  p <- labelled_pattern(window, 40, seed = 15)
  n <- length(p$x)
  good <- matrix(10, n, 3)
  zero_own <- good
  zero_own[3, as.integer(p$labels[3])] <- 0
  zero_other <- good
  zero_other[3, -as.integer(p$labels[3])] <- 0
  cases <- list(
    list(list(intensity = 10), "intensity", "type"),
    list(list(intensity = matrix("a", n, 3)), "intensity", "type"),
    list(list(intensity = matrix(10, n, 2)), "intensity", "shape"),
    list(list(intensity = matrix(10, n - 1, 3)), "intensity", "shape"),
    list(list(intensity = replace(good, 5, -1)), "intensity", "value"),
    list(list(intensity = replace(good, 5, Inf)), "intensity", "value"),
    list(list(intensity = zero_own), "intensity", "value"),
    list(list(intensity = `colnames<-`(good, c("a", "b", "x"))), "intensity",
         "value"),
    list(list(intensity = good, label_rate = c(1, 1, 1)), "label_rate",
         "conflict"))
  base <- list(x = p$x, y = p$y, labels = p$labels, breaks = c(0, 0.1),
               window = window)
  for (k in seq_along(cases)) {
    args <- utils::modifyList(base, cases[[k]][[1]], keep.null = TRUE)
    cnd <- tryCatch(do.call(local_curves, args), error = function(e) e)
    expect_s3_class(cnd, paste0("tarnWeave_error_", cases[[k]][[3]]))
    expect_identical(cnd$arg, cases[[k]][[2]], info = conditionMessage(cnd))
  }
  # A zero where no value divides by it is fine.
  expect_s3_class(do.call(local_curves, utils::modifyList(
    base, list(intensity = zero_other))), "local_curves")
  skip_if_not_installed("spatstat.explore")
  # Too narrow for its variance to be a normal number, or so wide that the
  # kernel is flat over the window (its estimates were NaN or infinite).
  for (sigma in list(0, -1, NA, "a", 1e-200, 1e20)) {
    cnd <- tryCatch(intensity_at_points(p$x, p$y, p$labels, sigma, window),
                    error = function(e) e)
    expect_s3_class(cnd, "tarnWeave_error")
    expect_identical(cnd$arg, "sigma")
  }
  expect_error(intensity_at_points(p$x, p$y, p$labels, 0.1),
               class = "tarnWeave_error_missing")
  # The same outline twice: spatstat gives NA at points inside it.
  twice <- c(window, window)
  cnd <- tryCatch(suppressWarnings(
    intensity_at_points(p$x, p$y, p$labels, 0.1, twice)), error = function(e) e)
  expect_s3_class(cnd, "tarnWeave_error_window")
  expect_identical(cnd$arg, "window")
})
