square <- list(x = c(0, 10, 10, 0), y = c(0, 0, 10, 10))
hole <- list(x = c(4, 4, 6, 6), y = c(4, 6, 6, 4))  # clockwise
disc_area <- function(n, r = 1) n / 2 * r^2 * sin(2 * pi / n)

test_that("malformed windows fail with the messages of the native reader", {
  good <- square
  cases <- data.frame(
    what = c("unnamed ring", "plain numeric ring", "no y", "no x",
             "character x", "character y", "first faulty ring decides",
             "no points, window still read"),
    message = c("Object was created without names.",
                "Object was created without names.",
                "Index out of bounds: [index='y'].",
                "Index out of bounds: [index='x'].",
                "Not compatible with requested type: [type=character; target=double].",
                "Not compatible with requested type: [type=character; target=double].",
                "Not compatible with requested type: [type=character; target=double].",
                "Index out of bounds: [index='y']."),
    n_points = c(2, 2, 2, 2, 2, 2, 2, 0))
  cases$window <- list(
    list(good, list(c(0, 1, 1), c(0, 0, 1))),
    list(c(0, 1, 1)),
    list(list(x = 1:3, z = 1:3)),
    list(list(y = 1:3)),
    list(list(x = c("0", "1", "1"), y = c(0, 0, 1))),
    list(list(x = c(0, 1, 1), y = c("0", "0", "1"))),
    list(good, list(x = c("a", "b", "c"), y = 1:3), list(1:3)),
    list(list(x = 1:3)))
  for (i in seq_len(nrow(cases))) {
    pts <- seq_len(cases$n_points[i])
    expect_error(disc_window_area(pts, pts, 1, cases$window[[i]]),
                 cases$message[i], fixed = TRUE, info = cases$what[i])
  }
  # R's own error, raised while converting a ring with as.list, reaches the
  # caller unchanged.
  expect_error(disc_window_area(1, 1, 1, list(new("externalptr"))), "externalptr")
})

test_that("a ring with fewer y than x values warns, then fails", {
  ring <- list(x = c(0, 1, 1), y = c(0, 0))
  expect_error(
    expect_warning(disc_window_area(0.5, 0.5, 1, list(ring)),
                   "subscript out of bounds (index 2 >= vector size 2)",
                   fixed = TRUE),
    "fewer than 'x'")
})

test_that("arguments the native code would misread are rejected", {
  cases <- data.frame(
    x = I(list(c(1, 2), c(1, 2), 1, 1, 1, 1, 1)),
    y = I(list(1, c(1, 2, 3), 1, 1, 1, 1, 1)),
    r = c(1, 1, 1, 1, -0.5, NA, Inf),
    n_segments = c(64L, 64L, 0L, -4L, 64L, 64L, 64L),
    message = c("'y' must have the same length as 'x' (2), not 1",
                "'y' must have the same length as 'x' (2), not 3",
                "'nSegments' must be at least 1",
                "cannot create std::vector larger than max_size()",
                "'r' must be a finite, non-negative number",
                "'r' must be a finite, non-negative number",
                "'r' must be a finite, non-negative number"))
  for (i in seq_len(nrow(cases))) {
    expect_error(
      disc_window_area(cases$x[[i]], cases$y[[i]], cases$r[i], square,
                       cases$n_segments[i]),
      cases$message[i], fixed = TRUE, info = cases$message[i])
  }
})

test_that("centre, edge, corner and outside points of a square", {
  a0 <- disc_area(64)
  px <- c(5, 0, 5, 0, -1, 20)
  py <- c(5, 5, 10, 0, 5, 20)
  want <- a0 * c(1, 1 / 2, 1 / 2, 1 / 4, 0, 0)
  # The empty second ring sends the same window through polygon clipping.
  for (window in list(square, list(square, list(x = numeric(0), y = numeric(0))))) {
    expect_equal(disc_window_area(px, py, 1, window, 64), want, tolerance = 1e-13)
  }
  expect_equal(disc_window_area(c(5, 2, 4), c(5, 5, 5), 1, list(square, hole), 64),
               c(0, a0, a0 / 2), tolerance = 1e-13)
})

test_that("ring forms the reader accepts give the same areas", {
  px <- c(0.3, 5, 9.6, 4.2, 11)
  py <- c(0.4, 5, 2, 6.1, 5)
  want <- disc_window_area(px, py, 1.5, list(square, hole))
  forms <- list(
    "data frames with extra columns" = list(
      data.frame(id = 1, y = square$y, x = square$x),
      data.frame(x = hole$x, flag = TRUE, y = hole$y)),
    "integer coordinates" = list(lapply(square, as.integer), lapply(hole, as.integer)),
    "first of two x elements" = list(c(square, list(x = c(1, 2))), hole))
  for (name in names(forms)) {
    expect_identical(disc_window_area(px, py, 1.5, forms[[name]]), want, info = name)
  }
  expect_identical(disc_window_area(px, py, 1.5, list()), numeric(5))
  expect_identical(disc_window_area(numeric(0), numeric(0), 1.5, square), numeric(0))
})

test_that("missing coordinates give NA on both paths", {
  windows <- list(convex = square, clipped = list(square, hole))
  for (name in names(windows)) {
    got <- disc_window_area(c(NA, 5, NaN, 2), c(5, NA, 5, 2), 1, windows[[name]])
    expect_identical(is.na(got), c(TRUE, TRUE, TRUE, FALSE), info = name)
  }
})

test_that("owin and sf windows give the areas of their rings", {
  px <- c(0.3, 5, 9.6, 4.2, 4, 11)
  py <- c(0.4, 5, 2, 6.1, 5, 5)
  want <- disc_window_area(px, py, 1.5, list(square, hole))
  # The same window with outline and hole each listed the other way round.
  cw_square <- lapply(square, rev)
  ccw_hole <- lapply(hole, rev)
  closed <- function(r) cbind(c(r$x, r$x[1]), c(r$y, r$y[1]))

  windows <- list()
  if (requireNamespace("spatstat.geom", quietly = TRUE)) {
    windows$owin <- spatstat.geom::owin(poly = list(square, hole))
    expect_identical(
      disc_window_area(px, py, 1.5, spatstat.geom::owin(c(0, 10), c(0, 10))),
      disc_window_area(px, py, 1.5, square))
  }
  if (requireNamespace("sf", quietly = TRUE)) {
    polygon <- sf::st_polygon(list(closed(cw_square), closed(ccw_hole)))
    windows$sfg <- polygon
    windows$sfc <- sf::st_sfc(polygon)
    windows$sf <- sf::st_sf(id = 1, geometry = sf::st_sfc(polygon))
    windows$multipolygon <- sf::st_multipolygon(list(
      list(closed(cw_square), closed(ccw_hole))))
  }
  skip_if(length(windows) == 0, "neither spatstat.geom nor sf is installed")
  for (name in names(windows)) {
    rings <- tarnWeave:::as_window_rings(windows[[name]])
    expect_equal(tarnWeave:::window_rings_area(rings), 96, info = name)
    expect_equal(disc_window_area(px, py, 1.5, windows[[name]]), want,
                 tolerance = 1e-12, info = name)
  }
})

test_that("sf multipolygons keep every part and every hole", {
  skip_if_not_installed("sf")
  closed <- function(x, y) cbind(c(x, x[1]), c(y, y[1]))
  # Two squares, the second with a hole, outlines clockwise.
  window <- sf::st_multipolygon(list(
    list(closed(c(0, 0, 4, 4), c(0, 4, 4, 0))),
    list(closed(c(10, 10, 16, 16), c(0, 6, 6, 0)),
         closed(c(12, 14, 14, 12), c(2, 2, 4, 4)))))
  rings <- tarnWeave:::as_window_rings(window)
  expect_equal(vapply(rings, tarnWeave:::ring_area, numeric(1)), c(16, 36, -4))
  expect_equal(disc_window_area(c(2, 13, 11), c(2, 3, 3), 0.5, window, 32),
               disc_area(32, 0.5) * c(1, 0, 1), tolerance = 1e-13)
})

test_that("areas match spatstat's polygon intersection on windows with holes", {
  skip_if_not_installed("spatstat.geom")
  set.seed(20240611)
  n_seg <- 48
  # The comparison rests on spatstat's disc having the very same vertices.
  theta <- (seq_len(n_seg) - 1) * (2 * pi / n_seg)
  d <- spatstat.geom::disc(1.7, c(3.2, 4.1), npoly = n_seg)
  expect_identical(d$bdry[[1]]$x, 3.2 + 1.7 * cos(theta))
  expect_identical(d$bdry[[1]]$y, 4.1 + 1.7 * sin(theta))

  star <- function(cx, cy, radius, k, clockwise = FALSE) {
    a <- sort(runif(k, 0, 2 * pi))
    if (clockwise) a <- rev(a)
    s <- radius * runif(k, 0.6, 1)
    list(x = cx + s * cos(a), y = cy + s * sin(a))
  }
  for (trial in 1:4) {
    outline <- star(0, 0, 10, 30)
    holes <- list(star(-3, 2, 2, 9, TRUE), star(3, -3, 1.5, 7, TRUE))
    W <- spatstat.geom::owin(poly = c(list(outline), holes))
    # Finer rounding than polyclip's default, which alone differs by 1e-8.
    p <- list(eps = 40 / 1e14, x0 = -20, y0 = -20)
    px <- runif(25, -11, 11)
    py <- runif(25, -11, 11)
    r <- runif(1, 0.5, 4)
    want <- mapply(function(x, y) {
      common <- spatstat.geom::intersect.owin(
        W, spatstat.geom::disc(r, c(x, y), npoly = n_seg), p = p, fatal = FALSE)
      if (is.null(common)) 0 else spatstat.geom::area.owin(common)
    }, px, py)
    got <- disc_window_area(px, py, r, W, n_seg)
    expect_lt(max(abs(got - want) / pmax(want, disc_area(n_seg, r) * 1e-3)),
              1e-10, label = paste("trial", trial))
  }
})
