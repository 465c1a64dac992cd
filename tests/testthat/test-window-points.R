call_points <- function(x, y, window, distance = TRUE) {
  .Call("_tarnWeave_windowPointsR", x, y, window, distance, PACKAGE = "tarnWeave")
}
square <- list(x = c(0, 10, 10, 0), y = c(0, 0, 10, 10))
hole <- list(x = c(4, 4, 6, 6), y = c(4, 6, 6, 4))  # clockwise

test_that("points are inside by the winding rule, with their boundary distance", {
  got <- call_points(c(2, 5, 12, 0, 10, 5, 5, NA, 3, Inf),
                     c(3, 5, 5, 5, 5, 0, 10, 1, NaN, 1), list(square, hole))
  # On an edge a point counts as those just to its right or, on a horizontal
  # edge, just below it.
  expect_identical(got$inside, c(TRUE, FALSE, FALSE, TRUE, FALSE, FALSE, TRUE, NA, NA, NA))
  expect_identical(got$distance, c(2, 1, 2, 0, 0, 0, 0, NA, NA, NA))
  expect_null(call_points(1, 1, list(square), FALSE)$distance)
  expect_identical(call_points(numeric(0), numeric(0), list(square)),
                   list(inside = logical(0), distance = numeric(0)))
  expect_identical(call_points(1, 1, list()), list(inside = FALSE, distance = Inf))
})

test_that("inside and distances agree with spatstat", {
  skip_if_not_installed("spatstat.geom")
  set.seed(7)
  a <- 2 * pi * (seq_len(400) - 1) / 400
  rad <- runif(400, 6, 10)
  rings <- list(list(x = rad * cos(a), y = rad * sin(a)),
                list(x = c(-2, -2, -1, -1), y = c(-2, -1, -1, -2)),
                list(x = c(1, 2, 1.5), y = c(1, 1, 0.2)))
  W <- spatstat.geom::owin(poly = rings)
  x <- runif(5000, -11, 11)
  y <- runif(5000, -11, 11)
  got <- call_points(x, y, rings)
  expect_identical(got$inside, spatstat.geom::inside.owin(x, y, W))
  X <- spatstat.geom::ppp(x, y, window = spatstat.geom::boundingbox(W), check = FALSE)
  want <- spatstat.geom::bdist.points(X[W])
  expect_equal(got$distance[got$inside], want, tolerance = 1e-12)
})

test_that("the routine names what it refuses", {
  cases <- list(
    list(args = list(y = 1:3), message = "'y' must have the same length as 'x' (2), not 3"),
    list(args = list(distance = NA), message = "'distance' must be TRUE or FALSE"),
    list(args = list(distance = c(TRUE, FALSE)), message = "'distance' must be TRUE or FALSE"),
    list(args = list(x = c(1, 1e200)),
         message = "'x' must be 0 or of magnitude within [1e-130, 1e150]: element 2"),
    list(args = list(window = list(list(x = c(0, 1, NA), y = c(0, 0, 1)))),
         message = "window ring 1: vertex 3 is not finite"),
    list(args = list(window = list(square, list(x = c(0, 1, 1), y = c(0, 0)))),
         message = "window ring 2: 'y' has 2 values, 'x' 3"),
    list(args = list(window = list(list(c(0, 1, 1), c(0, 0, 1)))),
         message = "Object was created without names"))
  for (case in cases) {
    args <- list(x = c(1, 2), y = c(1, 2), window = list(square), distance = TRUE)
    args[names(case$args)] <- case$args
    expect_error(do.call(call_points, args), case$message, fixed = TRUE,
                 info = case$message)
  }
})

test_that("a rectangle's points are inside as the winding rule and the hair put them", {
  # Points strictly inside, on every edge and corner, a hair outside and
  # farther out, on rectangles given from either corner and either way round.
  h <- 1e-9 * 4
  x <- c(1, 0, 4, 2, 2, 0, 4, 4, 0, -h / 2, 4 + h / 2, -h / 2, 2, 5, NA, 2)
  y <- c(1, 1, 1, 0, 3, 0, 3, 0, 3, 1, 1, -h / 2, 3 + 2 * h, 1, 1, NaN)
  rings <- list(list(x = c(0, 4, 4, 0), y = c(0, 0, 3, 3)),
                list(x = c(0, 0, 4, 4), y = c(3, 0, 0, 3)),
                list(x = c(4, 4, 0, 0), y = c(0, 3, 3, 0)))
  for (ring in rings) {
    window <- tarnWeave:::read_window(ring)
    got <- tarnWeave:::window_points(x, y, window)$inside
    expect_identical(got, tarnWeave:::points_by_rings(x, y, list(ring))$inside)
    expect_identical(got, c(rep(TRUE, 12), FALSE, FALSE, NA, NA))
  }
  # Not a rectangle: a ring of four vertices with a slanted edge.
  expect_null(tarnWeave:::rectangle_of(list(list(x = c(0, 4, 4, 1), y = c(0, 0, 3, 3)))))
})

test_that("a rectangle's points reach the radii their boundary distances reach", {
  # Integer points, many exactly a radius from a side, others a hair off
  # one, on a side or a hair outside; radii with ties and a zero.
  ring <- list(x = c(2, 50, 50, 2), y = c(-3, -3, 40, 40))
  window <- tarnWeave:::read_window(ring)
  set.seed(9)
  x <- c(sample(2:50, 300, TRUE), 10 + 1e-13, 10 - 1e-13, 2, 2 - 1e-8, 30)
  y <- c(sample(-3:40, 300, TRUE), 5, 5, 20, 20, 40 + 1e-8)
  radii <- c(0, 0, 4, 8, 8, 12, 16, 20)
  want <- findInterval(tarnWeave:::windowPointsR(x, y, list(ring), TRUE)$distance, radii)
  expect_identical(tarnWeave:::boundary_reach(x, y, window, radii), want)
  expect_identical(tarnWeave:::boundary_reach(x, y, window, radii * (1 + 1e-15)),
                   findInterval(tarnWeave:::windowPointsR(x, y, list(ring), TRUE)$distance,
                                radii * (1 + 1e-15)))
})
