call_hull <- function(x, y, concavity = 2, min_length = 0) {
  .Call("_tarnWeave_concaveHullR", x, y, concavity, min_length, PACKAGE = "tarnWeave")
}

ring_matrix <- function(...) {
  rows <- list(...)
  matrix(c(vapply(rows, `[`, 0, 1), vapply(rows, `[`, 0, 2)), ncol = 2)
}

unit_square <- ring_matrix(c(1, 0), c(0, 0), c(0, 1), c(1, 1), c(1, 0))
dented_square <- ring_matrix(c(1, 0), c(0, 0), c(0, 1), c(0.5, 0.9), c(1, 1),
                             c(1, 0))

test_that("the routine returns the closed clockwise ring as a bare matrix", {
  # identical() also rules out dimnames or any other attribute.
  expect_identical(call_hull(c(0, 1, 1, 0), c(0, 0, 1, 1)), unit_square)
  expect_identical(call_hull(3, 4), matrix(c(3, 3, 3, 4, 4, 4), ncol = 2))
  expect_identical(call_hull(c(0L, 1L, 1L, 0L), c(0L, 0L, 1L, 1L)), unit_square)
})

test_that("coordinates are hulled and reported rounded to four decimals", {
  ring <- call_hull(c(0, 0.123456, 0.123456, 0), c(-0.00002, 0, 1, 1))
  expect_identical(ring, ring_matrix(c(0.1235, 0), c(0, 0), c(0, 1),
                                     c(0.1235, 1), c(0.1235, 0)))
  # The small negative y rounds to a negative zero, and that is what the
  # hull reports.
  expect_identical(1 / ring[2, 2], -Inf)
  # A dug-in point comes back rounded too.
  expect_identical(call_hull(c(0, 1, 1, 0, 0.50004), c(0, 0, 1, 1, 0.90004), 1),
                   dented_square)
})

test_that("the ratio reaches the hull rounded to 15 significant digits", {
  # (-19.5, 1120) is exactly sqrt(114921) / 0.3 from (-169.5, 0), the nearer
  # end of the bottom edge: inside the bound for 0.3, outside it for the
  # unrounded double 0.1 + 0.2.
  x <- c(-10000, 0, 10000, -169.5, 169.5, -19.5)
  y <- c(100, 100000, 100, 0, 0, 1120)
  dented <- call_hull(x, y, 0.3)
  expect_identical(nrow(dented), 7L)
  expect_identical(call_hull(x, y, 0.1 + 0.2), dented)
})

test_that("parameters are never rejected", {
  px <- c(0, 1, 1, 0, 0.5)
  py <- c(0, 0, 1, 1, 0.9)
  cases <- data.frame(
    what = c("NA ratio", "NaN ratio", "negative ratio", "-Inf ratio",
             "zero ratio", "Inf ratio", "ratio 1", "NA length", "NaN length",
             "Inf length", "-Inf length", "negative length"),
    concavity = c(NA, NaN, -1, -Inf, 0, Inf, 1, 1, 1, 1, 1, -0.5),
    min_length = c(0, 0, 0, 0, 0, 0, 0, NA, NaN, Inf, -Inf, -0.5),
    dented = c(TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, TRUE, TRUE, TRUE, FALSE,
               FALSE, TRUE))
  for (i in seq_len(nrow(cases))) {
    expected <- if (cases$dented[i]) dented_square else unit_square
    expect_identical(call_hull(px, py, cases$concavity[i], cases$min_length[i]),
                     expected, info = cases$what[i])
  }
  # A logical NA converts like a double one.
  expect_identical(call_hull(px, py, NA, NA), dented_square)
})

test_that("bad coordinates fail with the engine's messages, length first", {
  cases <- list(
    list(x = c(0, 1, 2), y = c(0, 1), message = "x and y differ in length"),
    list(x = c(NA, 1, 2), y = c(0, 1), message = "x and y differ in length"),
    list(x = numeric(0), y = numeric(0), message = "no points"),
    list(x = c(0, NA, 1), y = c(0, 1, 2), message = "non-finite coordinates"),
    list(x = c(0, 1), y = c(0, Inf), message = "non-finite coordinates"),
    list(x = c(0, -Inf), y = c(0, 1), message = "non-finite coordinates"),
    list(x = c(0, NaN), y = c(0, 1), message = "non-finite coordinates"))
  for (case in cases) {
    expect_error(call_hull(case$x, case$y),
                 paste0("concave_hull: ", case$message), fixed = TRUE,
                 info = paste(format(case$x), collapse = " "))
  }
})

test_that("concave_hull() names the columns and takes points in one object", {
  sq <- unit_square
  dimnames(sq) <- list(NULL, c("x", "y"))
  px <- c(0, 1, 1, 0)
  py <- c(0, 0, 1, 1)
  inputs <- list(
    vectors = list(px, py),
    two_column_matrix = list(cbind(px, py)),
    named_matrix = list(cbind(y = py, x = px)),
    two_column_data_frame = list(data.frame(a = px, b = py)),
    data_frame_with_x_y = list(data.frame(label = 1:4, y = py, x = px)),
    list_with_x_y = list(list(x = px, y = py)))
  for (what in names(inputs)) {
    expect_identical(do.call(concave_hull, inputs[[what]]), sq, info = what)
  }
  expect_error(concave_hull(cbind(px, py, px)), "two-column")
  expect_error(concave_hull(px), "two-column")
})

test_that("concave_hull() passes its parameters through", {
  px <- c(0, 1, 1, 0, 0.5)
  py <- c(0, 0, 1, 1, 0.9)
  expect_identical(unname(concave_hull(px, py)), unit_square)
  expect_identical(unname(concave_hull(px, py, concavity = 1)), dented_square)
  expect_identical(unname(concave_hull(px, py, 1, min_edge_length = 2)),
                   unit_square)
})

test_that("concave_hull() rejects bad arguments under the names typed", {
  px <- c(0, 1, 1, 0, 0.5)
  py <- c(0, 0, 1, 1, 0.9)
  cases <- data.frame(
    message = c("'y' must have the same length as 'x' (5), not 4",
                "'x' must be numeric, not a character of length 5",
                "'concavity' must be one number, not a numeric of length 2",
                "'concavity' must be one number, not \"2\"",
                "'min_edge_length' must be one number, not NULL",
                "'sf' must be TRUE or FALSE, not NA",
                "'image' must have the same length as 'x' (5), not 2",
                "'as' must be one of \"matrix\", \"owin\", \"sf\", not TRUE",
                "'orientation' must be one of \"clockwise\", \"counterclockwise\", not \"ccw\"",
                "as = \"owin\" needs orientation = \"counterclockwise\"",
                "give 'as' alone: sf = TRUE is the old way to write as = \"sf\""),
    stringsAsFactors = FALSE)
  cases$args <- list(
    list(px, py[-1]),
    list(as.character(px), py),
    list(px, py, concavity = c(1, 2)),
    list(px, py, concavity = "2"),
    list(px, py, min_edge_length = NULL),
    list(px, py, sf = NA),
    list(px, py, image = 1:2),
    list(px, py, 2, 0, TRUE),
    list(px, py, orientation = "ccw"),
    list(px, py, as = "owin", orientation = "clockwise"),
    list(px, py, as = "owin", sf = TRUE))
  for (i in seq_len(nrow(cases))) {
    expect_error(do.call(concave_hull, cases$args[[i]]), cases$message[i],
                 fixed = TRUE, info = cases$message[i])
  }
})

test_that("concave_hull() refuses what its engine cannot hull, naming argument and element", {
  px <- c(0, 1, 1, 0, 0.5)
  py <- c(0, 0, 1, 1, 0.9)
  cases <- list(
    list(list(c(px, NA), c(py, 1)), "x", "value", "'x' must be finite: element 6 is NA"),
    list(list(px, replace(py, 3, Inf)), "y", "value", "'y' must be finite: element 3 is Inf"),
    list(list(numeric(0), numeric(0)), "x", "shape", "'x' holds no points"),
    list(list(px * 1e76, py), "x", "value",
         "'x' must be 0 or of magnitude within [1e-70, 1e75] for the hull: element 2 is 1e+76"),
    list(list(px, replace(py, 5, -1e-71)), "y", "value", "element 5 is -1e-71"))
  if (requireNamespace("sf", quietly = TRUE)) {
    # sf warns about the bounding box of no points.
    none <- suppressWarnings(sf::st_as_sf(data.frame(x = numeric(0), y = numeric(0)),
                                          coords = c("x", "y")))
    lonlat <- sf::st_as_sf(data.frame(x = px, y = py), coords = c("x", "y"),
                           crs = 4326)
    cases <- c(cases, list(
      list(list(none), "x", "shape", "'x' holds no points"),
      list(list(sf::st_sfc(sf::st_point())), "x", "value", "'x' must be finite: element 1 is NA"),
      list(list(lonlat), "x", "crs", "longitude and latitude")))
  }
  for (case in cases) {
    cnd <- tryCatch(do.call(concave_hull, case[[1]]), error = function(e) e)
    expect_s3_class(cnd, paste0("tarnWeave_error_", case[[3]]))
    expect_identical(cnd$arg, case[[2]])
    expect_match(conditionMessage(cnd), case[[4]], fixed = TRUE)
  }
  # At the ends of the range the ring is the scaled ring, vertex for vertex.
  set.seed(4)
  x <- round(runif(200, 1, 1000))
  y <- round(runif(200, 1, 1000))
  at <- function(ring, x, y) match(paste(ring[, 1], ring[, 2]), paste(x, y))
  hull <- function(x, y) suppressWarnings(concave_hull(x, y))
  want <- at(hull(x, y), x, y)
  s <- 2^(floor(log2(1e75 / 1000)))
  expect_identical(at(hull(x * s, y * s), x * s, y * s), want)
})

test_that("concave_hull() warns when its rounding merges or moves points", {
  set.seed(5)
  u <- runif(3000)
  v <- runif(3000)
  cases <- data.frame(
    what = c("millimetres as metres", "moved beyond 1e-6 of the extent",
             "already four decimals", "moved within 1e-6 of the extent"),
    scale = c(1e-3, 1, 1, 1e4),
    digits = c(NA, NA, 4, NA),
    warns = c(TRUE, TRUE, FALSE, FALSE),
    merged = c(TRUE, FALSE, FALSE, FALSE))
  for (i in seq_len(nrow(cases))) {
    x <- u * cases$scale[i]
    y <- v * cases$scale[i]
    if (!is.na(cases$digits[i])) {
      x <- round(x, cases$digits[i])
      y <- round(y, cases$digits[i])
    }
    w <- NULL
    ring <- withCallingHandlers(concave_hull(x, y),
                                warning = function(cnd) {
                                  w <<- conditionMessage(cnd)
                                  invokeRestart("muffleWarning")
                                })
    expect_identical(!is.null(w), cases$warns[i], info = cases$what[i])
    if (cases$warns[i]) {
      expect_match(w, "rounds coordinates to 4 decimals", fixed = TRUE)
      expect_identical(grepl("stay distinct", w), cases$merged[i],
                       info = cases$what[i])
    }
  }
  # At a scale of 1e-3 most points fall on an 11 x 11 lattice, but those
  # with a coordinate of 1e-5 or less keep 5 significant digits, as the
  # hull's rounding keeps them.
  json4 <- function(v) ifelse(abs(v) <= 1e-5, signif(v, 5), round(v, 4))
  kept <- nrow(unique(cbind(json4(u * 1e-3), json4(v * 1e-3))))
  expect_gt(kept, 121)
  expect_warning(concave_hull(u * 1e-3, v * 1e-3),
                 paste("only", kept, "of 3000 distinct points stay distinct"),
                 fixed = TRUE)
})

test_that("the rounding warning follows the hull's rounding of tiny values", {
  set.seed(3)
  x <- runif(20) * 1e-7
  y <- runif(20) * 1e-7
  w <- NULL
  ring <- withCallingHandlers(concave_hull(x, y), warning = function(cnd) {
    w <<- conditionMessage(cnd)
    invokeRestart("muffleWarning")
  })
  # Five significant digits keep all 20 apart; they move by up to half a
  # unit of the fifth digit, more than 1e-6 of the extent.
  expect_false(grepl("stay distinct", w))
  expect_match(w, "(those of magnitude 1e-5 or less to 5 significant digits)",
               fixed = TRUE)
  expect_identical(unname(ring[-1, ]),
                   unname(call_hull(x, y)[-1, ]))
  expect_true(all(ring[, 1] %in% signif(x, 5)))
})

test_that("concave_hull() warns when the ring leaves points outside", {
  # (32, 42) ends alone in a leaf of the point index and the ring passes
  # below it, 3.03 from the edge (16, 46)-(40, 35).
  x <- c(32, 13, 16, 30, 32, 0, 40, 34, 54, 14, 56, 11, 20, 58, 56, 24, 44)
  y <- c(42, 53, 46, 11, 18, 57, 35, 10, 8, 16, 41, 39, 7, 59, 15, 0, 47)
  expect_warning(
    concave_hull(x, y),
    "leaves 1 of 17 points outside the hull, by up to 3.03 (point 1)",
    fixed = TRUE)
  # Points on the ring are not outside: a square and its edge midpoints.
  expect_silent(concave_hull(c(0, 1, 1, 0, 0.5, 1, 0.5, 0),
                             c(0, 0, 1, 1, 0, 0.5, 1, 0.5)))
  skip_if_not_installed("spatstat.data")
  skip_if_not_installed("spatstat.geom")
  utils::data("urkiola", package = "spatstat.data", envir = environment())
  expect_warning(
    concave_hull(urkiola),
    "leaves 1 of 1245 points outside the hull, by up to 2.86 metres (point 342)",
    fixed = TRUE)
})

test_that("the checked routine gives the hull routine's ring and its facts", {
  set.seed(8)
  x <- runif(2000, 0, 100)
  y <- runif(2000, 0, 100)
  x[1:10] <- x[11:20] + 1e-5  # ten points that the rounding merges
  y[1:10] <- y[11:20]
  facts <- .Call("_tarnWeave_concaveHullCheckedR", x, y, 2, 0,
                 PACKAGE = "tarnWeave")
  expect_named(facts, c("ring", "moved", "extent", "tiny", "distinct",
                        "distinct_rounded", "outside", "outside_distance",
                        "outside_point"))
  expect_identical(facts$ring, call_hull(x, y))
  rx <- round(x, 4)
  ry <- round(y, 4)
  expect_equal(facts$moved, max(abs(rx - x), abs(ry - y)))
  expect_identical(facts$extent, max(diff(range(x)), diff(range(y))))
  expect_identical(facts$distinct, 2000L)
  expect_identical(facts$distinct_rounded, nrow(unique(cbind(rx, ry))))
  expect_identical(facts$outside, 0L)
  expect_identical(facts$outside_point, NA_integer_)
  # Nothing moves, nothing is counted.
  still <- .Call("_tarnWeave_concaveHullCheckedR", rx, ry, 2, 0,
                 PACKAGE = "tarnWeave")
  expect_identical(c(still$moved, still$distinct, still$distinct_rounded),
                   c(0, NA, NA))
  expect_error(.Call("_tarnWeave_concaveHullCheckedR", 1:3, 1:2, 2, 0,
                     PACKAGE = "tarnWeave"),
               "concave_hull: x and y differ in length", fixed = TRUE)
  expect_error(.Call("_tarnWeave_concaveHullCheckedR", c(1, NA), 1:2, 2, 0,
                     PACKAGE = "tarnWeave"),
               "concave_hull: non-finite coordinates", fixed = TRUE)
})

test_that("concave_hull() gives the ring in either direction and form", {
  px <- c(0, 1, 1, 0, 0.5)
  py <- c(0, 0, 1, 1, 0.9)
  ccw <- dented_square[rev(seq_len(nrow(dented_square))), ]
  cases <- list(
    list(args = list(), ring = dented_square),
    list(args = list(orientation = "clockwise"), ring = dented_square),
    list(args = list(orientation = "counterclockwise"), ring = ccw),
    list(args = list(as = "sf"), ring = dented_square, pkg = "sf"),
    list(args = list(as = "sf", orientation = "counterclockwise"), ring = ccw,
         pkg = "sf"),
    list(args = list(as = "owin"), ring = ccw, pkg = "spatstat.geom"))
  for (case in cases) {
    what <- paste(names(case$args), unlist(case$args), collapse = ", ")
    if (!is.null(case$pkg) && !requireNamespace(case$pkg, quietly = TRUE)) next
    got <- do.call(concave_hull, c(list(px, py, concavity = 1), case$args))
    ring <- switch(
      if (is.null(case$args$as)) "matrix" else case$args$as,
      matrix = unname(got),
      sf = {
        expect_s3_class(got, "sfc_POLYGON")
        expect_length(got, 1)
        expect_equal(as.numeric(sf::st_area(got)), 1 - 0.5 * 0.1)
        unname(unclass(got[[1]])[[1]])
      },
      owin = {
        # A valid window, without the repeated closing vertex; spatstat
        # may start the ring at another vertex.
        expect_s3_class(got, "owin")
        expect_equal(spatstat.geom::area(got), 1 - 0.5 * 0.1)
        v <- spatstat.geom::vertices(got)
        open <- cbind(v$x, v$y)
        k <- nrow(open)
        start <- which(open[, 1] == case$ring[1, 1] & open[, 2] == case$ring[1, 2])
        open <- open[c(start:k, seq_len(start - 1)), , drop = FALSE]
        rbind(open, open[1, ])
      })
    expect_identical(ring, case$ring, info = what)
  }
})

test_that("sf = TRUE still gives the sf polygon, with a deprecation warning", {
  skip_if_not_installed("sf")
  px <- c(0, 1, 1, 0, 0.5)
  py <- c(0, 0, 1, 1, 0.9)
  expect_warning(poly <- concave_hull(px, py, concavity = 1, sf = TRUE),
                 class = "deprecatedWarning")
  expect_identical(poly, concave_hull(px, py, concavity = 1, as = "sf"))
  expect_identical(concave_hull(px, py, as = "matrix", sf = FALSE),
                   concave_hull(px, py))
})

test_that("an owin hull keeps the pattern's unit and needs an area", {
  skip_if_not_installed("spatstat.geom")
  pattern <- spatstat.geom::ppp(c(0, 4, 4, 0, 2), c(0, 0, 3, 3, 1),
                                window = spatstat.geom::owin(c(-1, 5), c(-1, 4),
                                                            unitname = c("metre", "metres")))
  w <- concave_hull(pattern, as = "owin")
  expect_identical(spatstat.geom::unitname(w),
                   spatstat.geom::unitname(pattern))
  expect_true(all(spatstat.geom::inside.owin(pattern$x, pattern$y, w)))
  expect_error(concave_hull(c(0, 1, 2), c(0, 1, 2), as = "owin"),
               "has no area", fixed = TRUE)
})

test_that("the hull of a random set is simple and holds only input points", {
  set.seed(42)
  n <- 2000
  # Four decimals already, so the rounding leaves the points as they are.
  x <- sample(0:1e6, n, replace = TRUE) / 1e4
  y <- sample(0:1e6, n, replace = TRUE) / 1e4
  for (concavity in c(1, 2, 3)) {
    ring <- concave_hull(x, y, concavity)
    k <- nrow(ring)
    expect_identical(ring[1, ], ring[k, ])
    expect_true(all(paste(ring[, 1], ring[, 2]) %in% paste(x, y)))
    # Negative shoelace area: clockwise with the y axis up.
    area <- sum(ring[-k, 1] * ring[-1, 2] - ring[-1, 1] * ring[-k, 2]) / 2
    expect_lt(area, 0)
    if (requireNamespace("sf", quietly = TRUE)) {
      expect_true(sf::st_is_valid(sf::st_polygon(list(ring))),
                  info = paste("concavity", concavity))
    }
  }
})

test_that("concave_hull(image = ) gives each form and direction per image", {
  set.seed(4)
  x <- round(runif(300), 4)
  y <- round(runif(300), 4)
  image <- rep(c("b", "a"), 150)
  hulls <- concave_hull(x, y, image = image)
  expect_identical(names(hulls), c("a", "b"))
  reversed <- concave_hull(x, y, image = image, orientation = "counterclockwise")
  for (id in names(hulls)) {
    expect_identical(reversed[[id]], hulls[[id]][rev(seq_len(nrow(hulls[[id]]))), ])
  }
  if (requireNamespace("sf", quietly = TRUE)) {
    polygons <- concave_hull(x, y, image = image, as = "sf")
    expect_s3_class(polygons, "sfc_POLYGON")
    expect_identical(names(polygons), names(hulls))
    expect_identical(unclass(polygons[["b"]])[[1]], hulls[["b"]])
    # The polygons of sf points keep their reference system.
    pts <- sf::st_as_sf(data.frame(x = x, y = y, image = image),
                        coords = c("x", "y"), crs = 32630)
    expect_identical(sf::st_crs(concave_hull(pts, as = "sf")), sf::st_crs(32630))
    expect_identical(sf::st_crs(concave_hull(pts, image = "image", as = "sf")),
                     sf::st_crs(32630))
  }
  skip_if_not_installed("spatstat.geom")
  windows <- concave_hull(x, y, image = image, as = "owin")
  expect_s3_class(windows, "solist")
  expect_identical(names(windows), names(hulls))
  for (id in names(hulls)) {
    at <- image == id
    expect_identical(windows[[id]], concave_hull(x[at], y[at], as = "owin"))
  }
})
