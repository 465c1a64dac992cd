square <- list(x = c(0, 10, 10, 0), y = c(0, 0, 10, 10))
hole <- list(x = c(4, 4, 6, 6), y = c(4, 6, 6, 4))  # clockwise
polygon_area <- function(n, r) n / 2 * r^2 * sin(2 * pi / n)

# A star-shaped outline around (cx, cy) with m vertices.
star_ring <- function(m, cx, cy, lo, hi) {
  a <- 2 * pi * (seq_len(m) - 1) / m
  rad <- runif(m, lo, hi)
  list(x = cx + rad * cos(a), y = cy + rad * sin(a))
}

# Vertices, edge midpoints and points just off the edges of every ring, and
# a grid over the window's box and beyond.
probe_points <- function(rings) {
  pts <- lapply(rings, function(g) {
    nx <- c(g$x[-1], g$x[1])
    ny <- c(g$y[-1], g$y[1])
    mx <- (g$x + nx) / 2
    my <- (g$y + ny) / 2
    list(x = c(g$x, mx, mx + 1e-3 * (ny - g$y), mx - 0.2 * (ny - g$y)),
         y = c(g$y, my, my - 1e-3 * (nx - g$x), my + 0.2 * (nx - g$x)))
  })
  x <- unlist(lapply(pts, `[[`, "x"))
  y <- unlist(lapply(pts, `[[`, "y"))
  gx <- seq(min(x) - 2, max(x) + 2, length.out = 12)
  gy <- seq(min(y) - 2, max(y) + 2, length.out = 12)
  grid <- expand.grid(x = gx, y = gy)
  list(x = c(x, grid$x), y = c(y, grid$y))
}

test_that("shares are disc_window_area() over the polygon's area", {
  set.seed(3)
  cases <- list(
    list(what = "square", window = square, r = c(0.5, 2, 30)),
    list(what = "square with a hole", window = list(square, hole),
         r = c(1e-6, 0.3, 1.5, 4)),
    list(what = "tissue window", window = tissue_window, r = c(5, 30, 120)),
    list(what = "concave star with two holes",
         window = list(star_ring(200, 0, 0, 5, 9),
                       list(x = c(-1, -1, 1, 1), y = c(-1, 1, 1, -1)),
                       list(x = c(2, 2, 3), y = c(2, 3, 2.5))),
         r = c(0.1, 0.8, 3)))
  for (case in cases) {
    p <- probe_points(as_window_rings(case$window))
    for (n in c(3L, 4L, 64L, 128L)) {
      got <- disc_window_share(p$x, p$y, case$r, case$window, n_segments = n)
      expect_equal(dim(got), c(length(p$x), length(case$r)))
      for (k in seq_along(case$r)) {
        want <- disc_window_area(p$x, p$y, case$r[k], case$window, n) /
          polygon_area(n, case$r[k])
        tol <- 1e-12 + 1e-14 * max(abs(c(p$x, p$y))) / case$r[k]
        expect_lt(max(abs(got[, k] - want)), tol,
                  label = paste(case$what, "n =", n, "r =", case$r[k]))
      }
    }
  }
})

test_that("shares agree with spatstat's intersection of window and disc polygon", {
  skip_if_not_installed("spatstat.geom")
  set.seed(11)
  for (trial in 1:3) {
    outer <- star_ring(60, 0, 0, 6, 10)
    holes <- list(list(x = c(-2, -2, -1, -1), y = c(-2, -1, -1, -2)),
                  list(x = c(1, 2, 1.5), y = c(1, 1, 0.2)))  # clockwise, as spatstat wants
    rings <- c(list(outer), holes)
    W <- spatstat.geom::owin(poly = rings)
    x <- runif(40, -9, 9)
    y <- runif(40, -9, 9)
    r <- c(0.7, 2.5)
    n <- 32L
    got <- disc_window_share(x, y, r, rings, n_segments = n)
    for (k in seq_along(r)) {
      want <- vapply(seq_along(x), function(i) {
        D <- spatstat.geom::disc(r[k], c(x[i], y[i]), npoly = n)
        common <- spatstat.geom::intersect.owin(W, D, fatal = FALSE)
        if (is.null(common)) 0 else spatstat.geom::area.owin(common)
      }, numeric(1)) / polygon_area(n, r[k])
      expect_equal(got[, k], want, tolerance = 1e-6,
                   label = paste("trial", trial, "r =", r[k]))
    }
  }
})

test_that("the result has a column per radius, NA rows and NaN for r = 0", {
  got <- disc_window_share(c(5, NA, 0, Inf), c(5, 5, 0, 5), radii = c(2, 0, 1),
                           window = list(square, hole), n_segments = 4)
  expect_identical(colnames(got), format(c(2, 0, 1), digits = 6))
  # the diamond of radius 2 holds the hole, that of radius 1 lies in it
  expect_equal(unname(got[1, c(1, 3)]), c(0.5, 0))
  expect_equal(unname(got[3, c(1, 3)]), c(0.25, 0.25))
  expect_true(all(is.na(got[c(2, 4), ])) && !any(is.nan(got[c(2, 4), ])))
  expect_true(all(is.nan(got[-c(2, 4), 2])))
  expect_identical(dim(disc_window_share(1:3, 1:3, numeric(0), square)), c(3L, 0L))
  expect_identical(dim(disc_window_share(numeric(0), numeric(0), 1, square)), c(0L, 1L))
})

test_that("a ppp brings its window", {
  skip_if_not_installed("spatstat.geom")
  X <- spatstat.geom::ppp(c(5, 0.5), c(3.5, 9.5),
                          window = spatstat.geom::owin(poly = list(square, hole)))
  expect_identical(disc_window_share(X, radii = c(0.5, 1)),
                   disc_window_share(X$x, X$y, c(0.5, 1), list(square, hole)))
})

test_that("disc_window_share() names the faulty argument", {
  cases <- list(
    list(args = list(radii = -1), message = "'radii' must hold finite, non-negative numbers: element 1 is -1"),
    list(args = list(radii = c(1, NA)), message = "'radii' must hold finite, non-negative numbers: element 2 is NA"),
    list(args = list(radii = c(1, Inf)), message = "'radii' must hold finite, non-negative numbers: element 2 is Inf"),
    list(args = list(radii = "1"), message = "'radii' must be numeric"),
    list(args = list(radii = 1, n_segments = 2.7),
         message = "'n_segments' must be a whole number from 3 to 65536, not 2.7"),
    list(args = list(radii = 1, n_segments = 2), message = "'n_segments' must be a whole number from 3"),
    list(args = list(radii = 1, n_segments = 65537), message = "'n_segments' must be a whole number from 3"),
    list(args = list(radii = 1, y = 1:3), message = "'y' must have the same length as 'x'"),
    list(args = list(radii = 1, window = list(list(x = c(0, 1, NA), y = c(0, 0, 1)))),
         message = "'window' ring 1: vertex 3 is not finite"))
  for (case in cases) {
    args <- list(x = c(1, 2), y = c(1, 2), window = square)
    args[names(case$args)] <- case$args
    expect_error(do.call(disc_window_share, args), case$message, fixed = TRUE,
                 info = case$message)
  }
  expect_error(disc_window_share(1, 1, 1), "'window' is missing")
  expect_error(disc_window_share(1, 1, window = square), "'radii' is missing")
})

test_that("the routine refuses what the kernel cannot read", {
  call_share <- function(x, y, radii, n, window) {
    .Call("_tarnWeave_discWindowShareR", x, y, radii, n, window, PACKAGE = "tarnWeave")
  }
  w <- list(square)
  expect_error(call_share(1, 1:2, 1, 8L, w), "'y' must have the same length as 'x'")
  expect_error(call_share(1, 1, c(1, -1), 8L, w), "'radii' must hold finite, non-negative numbers: element 2")
  expect_error(call_share(1, 1, NaN, 8L, w), "'radii' must hold finite")
  expect_error(call_share(1, 1, 1, 2L, w), "'nSegments' must be from 3 to 65536, not 2")
  expect_error(call_share(1, 1, 1, 65537L, w), "'nSegments' must be from 3 to 65536")
  expect_error(call_share(1, 1, 1, 8L, list(list(x = c(0, 1, 1), y = c(0, Inf, 1)))),
               "window ring 1: vertex 2 is not finite")
  expect_error(call_share(1, 1, 1, 8L, list(square, list(x = c(0, 1, 1), y = c(0, 0)))),
               "window ring 2: 'y' has 2 values, 'x' 3")
})

test_that("radii under their old name 'r' answer, and are checked by the name typed", {
  cases <- list(
    list(args = list(r = 2), error = NA),
    list(args = list(r = 2e150), error = "'r' must be 0 or within [1e-130, 1e150]: element 1"),
    list(args = list(radii = c(1, 2e150)),
         error = "'radii' must be 0 or within [1e-130, 1e150]: element 2"),
    list(args = list(r = -1), error = "'r'"),
    list(args = list(radii = 2, r = 2), error = "give 'radii' or the deprecated 'r'"))
  for (case in cases) {
    call <- function() do.call(disc_window_share, c(list(5, 5), case$args,
                                                   list(window = square)))
    if (is.na(case$error)) {
      expect_warning(old <- call(), "'r' is deprecated: use 'radii'", fixed = TRUE,
                     class = "tarnWeave_warning_deprecated")
      expect_identical(old, disc_window_share(5, 5, 2, square))
    } else {
      expect_error(suppressWarnings(call()), case$error, fixed = TRUE,
                   class = "tarnWeave_error")
    }
  }
})
