square <- list(x = c(0, 10, 10, 0), y = c(0, 0, 10, 10))
hole <- list(x = c(4, 4, 6, 6), y = c(4, 6, 6, 4))  # clockwise
disc_area <- function(n, r = 1) n / 2 * r^2 * sin(2 * pi / n)

call_areas <- function(x, y, r, n_segments, window) {
  .Call("_tarnWeave_discWindowArea", x, y, r, n_segments, window,
        PACKAGE = "tarnWeave")
}

test_that("the routine keeps the messages of its native reader", {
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
    pts <- as.double(seq_len(cases$n_points[i]))
    expect_error(call_areas(pts, pts, 1, 64L, cases$window[[i]]),
                 cases$message[i], fixed = TRUE, info = cases$what[i])
  }
  # R's own error, raised while converting a ring with as.list, reaches the
  # caller unchanged.
  expect_error(call_areas(1, 1, 1, 64L, list(new("externalptr"))), "externalptr")
  expect_error(
    expect_warning(call_areas(0.5, 0.5, 1, 64L, list(list(x = c(0, 1, 1), y = c(0, 0)))),
                   "subscript out of bounds (index 2 >= vector size 2)",
                   fixed = TRUE),
    "fewer than 'x'")
  expect_error(call_areas(1, 1, 1, 0L, list(square)), "'nSegments' must be at least 1",
               fixed = TRUE)
})

test_that("disc_window_area() refuses malformed windows, naming ring and vertex", {
  cases <- data.frame(
    what = c("unnamed ring", "plain numeric ring", "no y", "no x",
             "character x", "fewer y than x", "NA vertex", "Inf vertex",
             "bow tie", "edge through a vertex", "touching itself",
             "running back along an edge", "not a window", "three columns",
             "no points, window still read"),
    message = c(
      "'window' ring 2 must be a list or data frame with numeric 'x' and 'y'",
      "'window' ring 1 must be a list or data frame",
      "'window' ring 1 has no 'y'",
      "'window' ring 1 has no 'x'",
      "'window' ring 1: 'x' must be numeric",
      "'window' ring 1 has 3 'x' but 2 'y' values",
      "'window' ring 2: vertex 3 is not finite (NA, 1)",
      "'window' ring 1: vertex 1 is not finite (Inf, 0)",
      "'window' ring 1 crosses itself: the edges from vertex 1 and from vertex 3 meet",
      "'window' ring 1 crosses itself: the edges from vertex 2 and from vertex 4 meet",
      "'window' ring 1 crosses itself: the edges from vertex 1 and from vertex 4 meet",
      "'window' ring 1 crosses itself: the edges from vertex 1 and from vertex 4 meet",
      "'window' must be a list of rings",
      "'window' ring 1 as a matrix must have two columns",
      "'window' ring 1 has no 'y'"),
    n_points = c(2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0))
  cases$window <- list(
    list(square, list(c(0, 1, 1), c(0, 0, 1))),
    list(c(0, 1, 1)),
    list(list(x = 1:3, z = 1:3)),
    list(list(y = 1:3)),
    list(list(x = c("0", "1", "1"), y = c(0, 0, 1))),
    list(list(x = c(0, 1, 1), y = c(0, 0))),
    list(square, list(x = c(0, 1, NA), y = c(0, 0, 1))),
    list(x = c(Inf, 1, 1), y = c(0, 0, 1)),
    list(x = c(0, 1, 1, 0), y = c(0, 1, 0, 1)),
    # vertex 5 lies on the edge from vertex 2
    list(x = c(0, 0, 4, 4, 2), y = c(0, 4, 4, 0, 4)),
    # vertex 5 repeats vertex 2: a figure of eight through one point
    list(x = c(0, 2, 4, 4, 2, 0), y = c(0, 2, 0, 4, 2, 4)),
    # the edge from vertex 5 runs back along the first edge
    list(x = c(0, 4, 4, 3, 3, 1), y = c(0, 0, 2, 2, 0, 0)),
    "square",
    cbind(0:2, 0:2, 0:2),
    list(list(x = 1:3)))
  for (i in seq_len(nrow(cases))) {
    pts <- seq_len(cases$n_points[i])
    expect_error(disc_window_area(pts, pts, 1, cases$window[[i]]),
                 cases$message[i], fixed = TRUE, info = cases$what[i])
  }
})

test_that("disc_window_area() checks its other arguments by their names", {
  cases <- data.frame(
    x = I(list(c(1, 2), c(1, 2), 1, 1, 1, 1, 1, 1, 1, "a")),
    y = I(list(1, c(1, 2, 3), 1, 1, 1, 1, 1, 1, 1, 1)),
    r = I(list(1, 1, 1, 1, -0.5, NA, Inf, c(1, -2), "1", 1)),
    n_segments = I(list(64L, 64L, 0L, -4L, 64L, 64L, 64L, 64L, 64L, 64L)),
    message = c("'y' must have the same length as 'x' (2), not 1",
                "'y' must have the same length as 'x' (2), not 3",
                "'n_segments' must be a whole number from 3 to 65536, not 0",
                "'n_segments' must be a whole number from 3 to 65536, not -4",
                "'radii' must hold finite, non-negative numbers: element 1 is -0.5",
                "'radii' must be numeric, not NA",
                "'radii' must hold finite, non-negative numbers: element 1 is Inf",
                "'radii' must hold finite, non-negative numbers: element 2 is -2",
                "'radii' must be numeric, not \"1\"",
                "'x' must be numeric, not \"a\""))
  for (i in seq_len(nrow(cases))) {
    expect_error(
      disc_window_area(cases$x[[i]], cases$y[[i]], cases$r[[i]], square,
                       cases$n_segments[[i]]),
      cases$message[i], fixed = TRUE, info = cases$message[i])
  }
  for (n_seg in list(2.7, 2, 65537, NA, "64", c(8, 16))) {
    expect_error(disc_window_area(1, 1, 1, square, n_seg),
                 "'n_segments' must be a whole number from 3 to 65536, not",
                 fixed = TRUE, info = format(n_seg))
  }
  expect_error(disc_window_area(1, 1, 1, square, 2.7),
               "'n_segments' must be a whole number from 3 to 65536, not 2.7",
               fixed = TRUE)
  expect_error(disc_window_area(1, 1, 1), "'window' is missing")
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

test_that("list rings are oriented by nesting, whatever their direction", {
  px <- c(0.3, 5, 9.6, 4.2, 11, 4)
  py <- c(0.4, 5, 2, 6.1, 5, 5)
  want <- disc_window_area(px, py, 1.5, list(square, hole))
  closed <- function(r) cbind(x = c(r$x, r$x[1]), y = c(r$y, r$y[1]))
  forms <- list(
    "clockwise outline, counter-clockwise hole" = list(lapply(square, rev),
                                                      lapply(hole, rev)),
    "vertex matrices" = list(cbind(square$x, square$y), cbind(hole$x, hole$y)))
  for (name in names(forms)) {
    expect_identical(disc_window_area(px, py, 1.5, forms[[name]]), want,
                     info = name)
  }
  # Other ring orders and closing vertices may round differently.
  near <- list("hole first" = list(lapply(hole, rev), square),
               "closed rings" = list(closed(square), closed(lapply(hole, rev))))
  for (name in names(near)) {
    expect_equal(disc_window_area(px, py, 1.5, near[[name]]), want,
                 tolerance = 1e-13, info = name)
  }
  # An island inside the hole is inside two rings: an outline again.
  island <- list(x = c(4.5, 4.5, 5.5, 5.5), y = c(4.5, 5.5, 5.5, 4.5))
  rings <- tarnWeave:::as_window_rings(list(hole, island, lapply(square, rev)))
  expect_identical(vapply(rings, tarnWeave:::ring_area, numeric(1)), c(-4, 1, 100))
  # A single ring as a matrix, such as the hull's closed clockwise ring.
  hull <- concave_hull(square$x, square$y)
  expect_identical(disc_window_area(px, py, 1.5, hull),
                   disc_window_area(px, py, 1.5, square))
  expect_equal(tarnWeave:::window_rings_area(tarnWeave:::as_window_rings(hull)), 100)
})

test_that("a ppp gives its window, as points or as the window", {
  skip_if_not_installed("spatstat.geom")
  W <- spatstat.geom::owin(poly = list(square, hole))
  X <- spatstat.geom::ppp(c(0.3, 5, 9.6, 4.2), c(0.4, 8, 2, 6.1), window = W)
  want <- disc_window_area(X$x, X$y, 1.5, W)
  expect_identical(disc_window_area(X, radii = 1.5), want)
  # Not a polygon through its points.
  expect_identical(disc_window_area(X$x, X$y, 1.5, X), want)
  expect_identical(disc_window_area(data.frame(x = X$x, y = X$y), radii = 1.5,
                                    window = W), want)
})

test_that("the crossing check finds one crossing in a long outline", {
  # A 20000-vertex wavy circle, simple, then with one vertex pushed across.
  m <- 20000
  a <- seq(0, 2 * pi, length.out = m + 1)[-1]
  rad <- 10 + 0.5 * sin(40 * a)
  ring <- list(x = rad * cos(a), y = rad * sin(a))
  expect_null(tarnWeave:::ring_self_crossing(ring$x, ring$y))
  # Swapping two vertices two apart makes the chords 4999-5002 and
  # 5000-5003 of the arc cross.
  ring$x[c(5000, 5002)] <- ring$x[c(5002, 5000)]
  ring$y[c(5000, 5002)] <- ring$y[c(5002, 5000)]
  expect_identical(tarnWeave:::ring_self_crossing(ring$x, ring$y), c(4999L, 5002L))
  expect_error(disc_window_area(0, 0, 1, ring), "crosses itself")
})

test_that("rings that meet, repeat or nest wrongly are refused by every function", {
  shifted <- lapply(square, `+`, 5)
  cases <- list(
    repeated = list(list(square, square), "rings 1 and 2 meet"),
    closed_repeat = list(list(square, lapply(square, function(v) c(v, v[1]))),
                         "rings 1 and 2 meet"),
    overlapping = list(list(square, shifted), "rings 1 and 2 meet: the edge from vertex 2 of ring 1 and the edge from vertex 1 of ring 2"),
    hole_across = list(list(square, list(x = c(8, 8, 12, 12), y = c(4, 6, 6, 4))),
                       "rings 1 and 2 meet"),
    third_ring = list(list(square, hole, list(x = c(5, 7, 7, 5), y = c(3, 3, 5, 5))),
                      "rings 2 and 3 meet"))
  for (name in names(cases)) {
    window <- cases[[name]][[1]]
    for (call in list(function() disc_window_share(1, 1, 1, window),
                      function() disc_window_area(1, 1, 1, window),
                      function() local_curves(1, 1, "a", c(0, 1), window = window))) {
      expect_error(call(), cases[[name]][[2]], fixed = TRUE,
                   class = "tarnWeave_error_window", info = name)
    }
  }
  # Apart and nested, in any orientation: outline, hole, island.
  island <- list(x = c(4.5, 5.5, 5.5, 4.5), y = c(4.5, 4.5, 5.5, 5.5))
  for (rings in list(list(square, hole, island),
                     lapply(list(island, square, hole), lapply, rev))) {
    expect_equal(disc_window_share(c(5, 4.2, 1), c(5, 4.2, 1), 0.1, rings)[, 1],
                 c(1, 0, 1), tolerance = 1e-12)
  }
})

test_that("rings may touch at points but not cross, share edges or repeat", {
  tri <- function(x, y) list(x = x, y = y)
  right <- list(x = c(10, 20, 20, 10), y = c(0, 0, 10, 10))
  # Each window as plain rings, with its area by hand (NA: refused), and
  # whether sf calls it valid (NA: sf calls the interior disconnected, which
  # leaves every area right).
  cases <- list(
    hole_at_outline_vertex = list(list(square, tri(c(0, 2, 2), c(0, 1, 2))), 99, TRUE),
    hole_vertex_on_outline_edge = list(list(square, tri(c(5, 6, 4), c(0, 2, 2))), 98, TRUE),
    hole_at_outline_corner = list(list(square, tri(c(10, 8, 8), c(10, 9, 8))), 99, TRUE),
    outlines_at_corner = list(list(square, lapply(square, `+`, 10)), 200, TRUE),
    outline_vertex_on_edge = list(list(square, tri(c(10, 12, 12), c(5, 3, 7))), 104, TRUE),
    holes_at_corner = list(list(square, list(x = c(2, 4, 4, 2), y = c(2, 2, 4, 4)),
                                list(x = c(4, 6, 6, 4), y = c(4, 4, 6, 6))), 92, TRUE),
    island_at_hole_vertex = list(list(square, hole, tri(c(4, 5, 5), c(4, 4.5, 5))),
                                 96.25, TRUE),
    hole_on_outline_at_every_vertex = list(list(square, tri(c(5, 10, 0), c(0, 5, 5))),
                                           75, NA),
    # The outline's vertices alternate with bumps around the hole: no vertex
    # or edge middle of the hole is off the outline.
    hole_on_outline_at_every_vertex_and_middle = list(
      list(tri(c(0, 1, 2, 3, 4, 4, 2, 2, 0, -1, 0, -1),
               c(0, -1, 0, -1, 0, 2, 2, 4, 4, 3, 2, 1)),
           tri(c(0, 4, 0), c(0, 0, 4))), 8, NA),
    shared_edge = list(list(square, right), NA, FALSE),
    part_of_an_edge = list(list(square, list(x = c(10, 20, 20, 10), y = c(2, 2, 8, 8))),
                           NA, FALSE),
    crossing = list(list(square, tri(c(5, 6, 15), c(0, 3, 3))), NA, FALSE),
    crossing_at_a_touch = list(list(square, tri(c(10, 12, 8), c(5, 3, 7))), NA, FALSE),
    crossing_at_a_corner = list(list(square, tri(c(10, 12, 9), c(10, 12, 9.5))), NA, FALSE),
    repeat_reversed = list(list(square, lapply(square, rev)), NA, FALSE))
  for (name in names(cases)) {
    rings <- cases[[name]][[1]]
    want <- cases[[name]][[2]]
    if (is.na(want)) {
      expect_error(disc_window_area(5, 5, 100, rings), "rings 1 and 2 meet",
                   class = "tarnWeave_error_window", info = name)
    } else {
      # A disc around the whole window covers its area; rings in either
      # direction nest the same.
      expect_equal(disc_window_area(5, 5, 100, rings)[[1]], want, info = name)
      expect_equal(disc_window_area(5, 5, 100, lapply(rings, lapply, rev))[[1]],
                   want, info = name)
    }
    valid <- cases[[name]][[3]]
    if (!is.na(valid) && requireNamespace("sf", quietly = TRUE)) {
      closed <- function(r) cbind(c(r$x, r$x[1]), c(r$y, r$y[1]))
      parent <- tarnWeave:::ring_parents(rings, tarnWeave:::ring_contacts(rings)$touch)
      depth <- tarnWeave:::nesting_depth(parent)
      polygons <- lapply(which(depth %% 2L == 0L), function(k) {
        lapply(c(k, which(parent == k)), function(i) closed(rings[[i]]))
      })
      window <- sf::st_multipolygon(polygons)
      expect_identical(sf::st_is_valid(window), valid, info = name)
      if (valid) {
        expect_equal(disc_window_area(5, 5, 100, window)[[1]], want, info = name)
      }
    }
  }
  # The hole touching its outline keeps its exact share at the touch.
  share <- disc_window_share(c(0, 1.9), c(0, 1.5), 0.01,
                             list(square, tri(c(0, 2, 2), c(0, 1, 2))))[, 1]
  expect_equal(share[2], 0, tolerance = 1e-12)
})

test_that("the point found inside a ring lies strictly inside it", {
  rings <- list(
    triangle = list(x = c(0, 4, 0), y = c(0, 0, 4)),
    closed_square = list(x = c(0, 10, 10, 0, 0), y = c(0, 0, 10, 10, 0)),
    # The triangle at the leftmost vertex holds the notch's vertex.
    arrow = list(x = c(0, 10, 1, 10), y = c(0, -1, 0, 1)),
    # ... and here the vertex lies on that triangle's far side.
    vertex_on_far_side = list(x = c(0, 4, 8, 4, 8, 4), y = c(0, -4, -4, 0, 4, 4)))
  for (name in names(rings)) {
    for (ring in list(rings[[name]], lapply(rings[[name]], rev))) {
      p <- tarnWeave:::ring_interior_point(ring)
      expect_true(tarnWeave:::point_in_ring(p[1], p[2], ring), info = name)
      expect_false(tarnWeave:::point_on_ring(p[1], p[2], ring), info = name)
    }
  }
})

test_that("owin and sf rings must nest as they are given", {
  skip_if_not_installed("sf")
  closed <- function(r) cbind(c(r$x, r$x[1]), c(r$y, r$y[1]))
  far_hole <- list(x = c(24, 24, 26, 26), y = c(4, 6, 6, 4))
  second <- lapply(square, `+`, 20)
  cases <- list(
    hole_outside = list(sf::st_polygon(list(closed(square), closed(far_hole))),
                        "ring 2 is a hole (clockwise) that lies outside every outline"),
    hole_of_other = list(sf::st_multipolygon(list(
      list(closed(square)),
      list(closed(second), closed(lapply(hole, `+`, 0))))),
      "ring 3 is a hole of the polygon whose outline is ring 2 but lies outside"),
    outline_in_outline = list(sf::st_multipolygon(list(
      list(closed(square)), list(closed(hole)))),
      "ring 2 is an outline inside outline 1"),
    bow_tie = list(sf::st_polygon(list(cbind(c(0, 10, 10, 0, 0), c(0, 10, 0, 10, 0)))),
                   "ring 1 crosses itself"),
    overlapping = list(sf::st_multipolygon(list(
      list(closed(square)), list(closed(lapply(square, `+`, 5))))),
      "rings 1 and 2 meet"))
  for (name in names(cases)) {
    expect_false(sf::st_is_valid(cases[[name]][[1]]), info = name)
    expect_error(disc_window_share(1, 1, 1, cases[[name]][[1]]),
                 cases[[name]][[2]], fixed = TRUE,
                 class = "tarnWeave_error_window", info = name)
  }
})

test_that("the check that rings lie apart finds one meeting in long rings", {
  m <- 20000
  a <- seq(0, 2 * pi, length.out = m + 1)[-1]
  rad <- 10 + 0.5 * sin(40 * a)
  outer <- list(x = rad * cos(a), y = rad * sin(a))
  inner <- list(x = rev(outer$x) * 0.9, y = rev(outer$y) * 0.9)
  expect_null(tarnWeave:::rings_meeting(list(outer, inner)))
  # One vertex of the inner ring pushed out past the outer one.
  inner$x[m - 99] <- inner$x[m - 99] * 1.2
  inner$y[m - 99] <- inner$y[m - 99] * 1.2
  hit <- tarnWeave:::rings_meeting(list(outer, inner))
  expect_identical(hit[c(1, 3)], c(1L, 2L))
  expect_identical(hit[4] %in% c(m - 100L, m - 99L), TRUE)
})

test_that("a cohort's rings are one window for every image, and its errors name the image", {
  shifted <- lapply(square, `+`, 5)
  image <- rep(c("a", "b"), 5)
  px <- seq(1, 9, length.out = 10)
  expect_error(disc_window_share(px, px, 1, list(square, shifted), image = image),
               "one window for every image; windows per image must be a list named by image id",
               fixed = TRUE, class = "tarnWeave_error_window")
  expect_error(disc_window_share(px, px, 1, list(a = square, b = list(square, shifted)),
                                 image = image),
               "'window[[\"b\"]]' rings 1 and 2 meet", fixed = TRUE,
               class = "tarnWeave_error_window")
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
