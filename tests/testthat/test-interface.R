# The user functions' shared habits: positional arguments after a point
# object, one window read per call, refusals by condition class and argument.

set.seed(5)
iface <- data.frame(x = runif(80, 0, 10), y = runif(80, 0, 10),
                    type = factor(sample(c("a", "b"), 80, TRUE)))
square10 <- list(x = c(0, 10, 10, 0), y = c(0, 0, 10, 10))

test_that("a point object takes the next positional argument as breaks or radii", {
  skip_if_not_installed("spatstat.geom")
  X <- spatstat.geom::ppp(iface$x, iface$y, c(0, 10), c(0, 10), marks = iface$type)
  breaks <- c(0, 1, 2)
  want <- local_curves(X, breaks = breaks)
  expect_identical(local_curves(X, breaks)$value, want$value)
  expect_identical(local_curves(iface, breaks, window = square10)$value,
                   want$value)
  expect_identical(disc_window_share(X, c(1, 2)),
                   disc_window_share(iface$x, iface$y, c(1, 2), square10))
  expect_identical(disc_window_area(iface, 1, square10),
                   disc_window_area(iface$x, iface$y, 1, square10))
  expect_error(local_curves(X, breaks, breaks = breaks),
               class = "tarnWeave_error_conflict")
})

test_that("data frames name their coordinate columns with coords", {
  upper <- data.frame(X = iface$x, Y = iface$y, type = iface$type)
  want <- local_curves(iface$x, iface$y, iface$type, c(0, 1, 2), area = 100)
  got <- local_curves(upper, c(0, 1, 2), coords = c("X", "Y"), area = 100)
  expect_identical(got$value, want$value)
  expect_error(local_curves(upper, c(0, 1, 2), coords = c("X", "Z"), area = 100),
               "'coords' names no column \"Z\"", class = "tarnWeave_error_value")
  expect_error(local_curves(upper, c(0, 1, 2), area = 100),
               class = "tarnWeave_error_missing")
  # Where the coordinates come otherwise, coords is refused, not dropped.
  calls <- list(
    quote(disc_window_share(iface$x, iface$y, 1, square10, coords = c("X", "Y"))),
    quote(local_curves(iface$x, iface$y, iface$type, c(0, 1), area = 100,
                       coords = c("X", "Y"))))
  if (requireNamespace("spatstat.geom", quietly = TRUE)) {
    X <- spatstat.geom::ppp(iface$x, iface$y, c(0, 10), c(0, 10))
    calls <- c(calls, quote(disc_window_area(X, 1, coords = c("X", "Y"))))
  }
  for (call in calls) {
    expect_error(eval(call), "'coords' names the coordinate columns",
                 class = "tarnWeave_error_conflict", info = deparse(call))
  }
})

test_that("coordinates in lon/lat or in two reference systems are refused", {
  skip_if_not_installed("sf")
  pts <- sf::st_as_sf(iface, coords = c("x", "y"), crs = 32630)
  lonlat <- sf::st_as_sf(iface, coords = c("x", "y"), crs = 4326)
  win <- sf::st_sfc(sf::st_polygon(list(cbind(c(0, 10, 10, 0, 0),
                                             c(0, 0, 10, 10, 0)))), crs = 32630)
  other <- sf::st_set_crs(sf::st_sfc(win[[1]]), 32631)
  expect_silent(local_curves(pts, c(0, 1), window = win))
  cases <- list(list(lonlat, win, "st_transform"), list(pts, other, "different"))
  for (case in cases) {
    expect_error(local_curves(case[[1]], c(0, 1), window = case[[2]]),
                 case[[3]], class = "tarnWeave_error_crs")
    expect_error(disc_window_share(case[[1]], 1, case[[2]]), case[[3]],
                 class = "tarnWeave_error_crs")
  }
  # Windows per image are each held to the points' system.
  image <- rep(c("p", "q"), 40)
  expect_silent(local_curves(pts, c(0, 1), window = list(p = win, q = win),
                             image = image))
  expect_error(local_curves(pts, c(0, 1), window = list(p = win, q = other),
                            image = image),
               "different", class = "tarnWeave_error_crs")
  expect_error(disc_window_share(pts, 1, list(p = other, q = win), image = image),
               "different", class = "tarnWeave_error_crs")
})

test_that("odd inputs are refused, naming the argument", {
  n <- nrow(iface)
  flat <- list(x = c(0, 5, 10), y = c(0, 0, 0))
  cases <- list(
    list(list(weights = c(NA, rep(1, n - 1))), "weights", "value"),
    list(list(weights = c(-1, rep(1, n - 1))), "weights", "value"),
    list(list(weights = c(Inf, rep(1, n - 1))), "weights", "value"),
    list(list(labels = cbind(a = c(-1, rep(1, n - 1)), b = 0)), "labels", "value"),
    list(list(labels = cbind(a = c(NA, rep(1, n - 1)), b = 0)), "labels", "value"),
    list(list(labels = c(Inf, rep(1, n - 1))), "labels", "value"),
    list(list(labels = c(NA, rep(1, n - 1))), "labels", "value"),
    list(list(area_factor = -1), "area_factor", "value"),
    list(list(area_factor = matrix(NaN, n, 2)), "area_factor", "value"),
    list(list(area = 0), "area", "value"),
    list(list(window = flat, area = NULL), "window", "window"),
    list(list(window = list(), area = NULL), "window", "window"),
    list(list(n_labels = 1e7), "n_labels", "value"),
    list(list(breaks = "a"), "breaks", "type"),
    # Values whose squares would overflow or leave the normal range.
    list(list(breaks = c(0, 1e300)), "breaks", "value"),
    list(list(radii = c(1, 1e-200)), "radii", "value"),
    list(list(x = c(1e-140, iface$x[-1])), "x", "value"),
    list(list(window = list(x = c(0, 1e200, 1e200, 0), y = c(0, 0, 10, 10)),
              area = NULL), "window", "window"),
    list(list(image = rep(1:2, 40), window = list(list(square10), list(square10))),
         "window", "image"),
    list(list(image = rep(c("p", "q"), 40),
              window = list(p = list(square10), r = list(square10))),
         "window", "image"))
  base <- list(x = iface$x, y = iface$y, labels = iface$type,
               breaks = c(0, 1, 2), area = 100)
  for (k in seq_along(cases)) {
    args <- utils::modifyList(base, cases[[k]][[1]], keep.null = TRUE)
    if (!is.null(args$window)) args$area <- NULL
    cnd <- tryCatch(do.call(local_curves, args), error = function(e) e)
    expect_s3_class(cnd, paste0("tarnWeave_error_", cases[[k]][[3]]))
    expect_identical(cnd$arg, cases[[k]][[2]], info = conditionMessage(cnd))
    # Every message is complete: it names the argument and ends in a value.
    expect_match(conditionMessage(cnd), paste0("'", cases[[k]][[2]], "'"),
                 fixed = TRUE, info = k)
    expect_false(grepl("(is|, not)$", conditionMessage(cnd)), info = k)
  }
})

test_that("a call without its points names the argument, not a function within", {
  calls <- list(list(quote(local_curves()), "x"), list(quote(cross_curves()), "x"),
                list(quote(intensity_at_points()), "x"),
                list(quote(disc_window_area()), "x"),
                list(quote(disc_window_share()), "x"),
                list(quote(nearest_labels()), "x"), list(quote(concave_hull()), "x"),
                list(quote(relabel_test()), "x"),
                list(quote(curve_regions()), "curves"),
                list(quote(region_hulls()), "regions"))
  for (case in calls) {
    cnd <- tryCatch(eval(case[[1]]), error = function(e) e)
    expect_s3_class(cnd, "tarnWeave_error_missing")
    expect_identical(cnd$arg, case[[2]], info = deparse(case[[1]]))
  }
})

test_that("every function refuses values the routines cannot square", {
  cases <- list(
    list(quote(disc_window_share(iface, 1e300, square10)), "radii"),
    list(quote(disc_window_area(iface$x * 1e-200, iface$y, 1, square10)), "x"),
    list(quote(nearest_labels(iface, 1e200, 1)), "qx"),
    list(quote(cross_curves(iface, c(0, 1e-140, 1), window = square10)), "breaks"),
    list(quote(intensity_at_points(iface$x, iface$y * 1e160, iface$type, 1,
                                   window = square10)), "y"))
  for (case in cases) {
    cnd <- tryCatch(eval(case[[1]]), error = function(e) e)
    expect_s3_class(cnd, "tarnWeave_error_value")
    expect_identical(cnd$arg, case[[2]], info = deparse(case[[1]]))
  }
})

test_that("points outside the window are left out with one warning", {
  x <- c(iface$x, 20, 5)
  y <- c(iface$y, 5, 20)
  labels <- factor(c(as.character(iface$type), "a", "b"))
  expect_warning(got <- local_curves(x, y, labels, c(0, 1, 2), window = square10),
                 "2 points lie outside", class = "tarnWeave_warning_outside")
  want <- local_curves(iface$x, iface$y, iface$type, c(0, 1, 2), window = square10)
  expect_identical(got$value[1:80, , ], want$value)
  expect_true(all(is.na(got$value[81:82, , ])))
  expect_identical(got$label_rate, want$label_rate)
  expect_identical(got$n_outside, 2L)
  # In a cohort, one warning counts the points of every image.
  image <- rep(c("p", "q"), 41)
  expect_warning(local_curves(x, y, labels, c(0, 1, 2), window = square10,
                              image = image),
                 "2 points lie outside", class = "tarnWeave_warning_outside")
  # Every point (of one image, or of all) outside: a window in other units,
  # refused with the image and both extents rather than all NA.
  far <- iface$x + 20
  cases <- list(list(image = NULL, says = "no point lies inside"),
                list(image = rep(c("p", "q"), 40), says = "of image 'p'"),
                list(image = rep(c("p", "q"), each = 40), says = "of image 'p'"))
  for (case in cases) {
    image <- case$image
    x <- far
    if (!is.null(image)) x[image == "q"] <- iface$x[image == "q"]
    for (f in list(local_curves, cross_curves)) {
      expect_error(f(x, iface$y, iface$type, c(0, 1, 2), window = square10,
                     image = image), case$says, class = "tarnWeave_error_window")
    }
    expect_error(local_curves(x, iface$y, iface$type, c(0, 1, 2),
                              window = square10, image = image),
                 "points span x 20.+ the window x 0 to 10, y 0 to 10")
  }
})

test_that("points on any edge of the window belong to it", {
  # Every side of the square, its corners, and a hole's edge.
  hole <- list(x = c(4, 4, 6, 6), y = c(4, 6, 6, 4))
  x <- c(0, 10, 5, 5, 10, 0, 4, 6)
  y <- c(5, 5, 0, 10, 10, 0, 5, 4.5)
  res <- expect_silent(local_curves(x, y, rep(1:2, 4), c(0, 3),
                                    window = list(square10, hole)))
  expect_false(anyNA(res$value))
  expect_identical(res$n_outside, 0L)
})

test_that("a first edge above zero warns that it has no effect", {
  expect_warning(local_curves(iface$x, iface$y, iface$type, c(0.5, 1, 2),
                              area = 100),
                 "has no effect", class = "tarnWeave_warning_value")
})

test_that("labels keep their names and bins are named by their radii", {
  got <- local_curves(iface$x, iface$y, iface$type, c(0, 1, 2), area = 100,
                      n_labels = 4)
  expect_identical(dimnames(got$value)[[2]], c("a", "b", "3", "4"))
  expect_identical(levels(got$own_label), c("a", "b", "3", "4"))
  cases <- list(
    list(breaks = c(0, 1, 1 + 1e-9, 2), radii = NULL,
         names = c("1", "1.000000001", "2")),
    list(breaks = c(0, 3, 7.5, 15), radii = c(2, 6, 14), names = c("2", "6", "14")),
    list(breaks = c(0, 0.5, 12.25), radii = NULL, names = c("0.5", "12.25")))
  for (case in cases) {
    res <- local_curves(iface$x, iface$y, iface$type, case$breaks, area = 100,
                        radii = case$radii)
    expect_identical(dimnames(res$value)[[3]], case$names)
    expect_identical(names(res$bin_used), case$names)
    expect_identical(dimnames(summary(res)$mean)[[3]], case$names)
  }
})

test_that("print tells how the expected values were formed", {
  res <- local_curves(iface$x, iface$y, iface$type, c(0, 1, 2), window = square10)
  out <- capture.output(print(res))
  expect_true(any(grepl("edge correction: share of each disc polygon (128", out,
                        fixed = TRUE)))
  expect_true(any(grepl("window area: 100", out, fixed = TRUE)))
  expect_true(any(grepl("label rates: a 0.", out, fixed = TRUE)))
  plain <- capture.output(print(local_curves(iface$x, iface$y, iface$type,
                                             c(0, 1, 2), area = 100)))
  expect_true(any(grepl("edge correction: none", plain, fixed = TRUE)))
})

test_that("print refuses digits it cannot use, naming them, for every result", {
  image <- rep(c("s1", "s2"), 40)
  res <- local_curves(iface$x, iface$y, iface$type, c(0, 1, 2), window = square10,
                      image = image)
  set.seed(1)
  test <- relabel_test(iface$x, iface$y, iface$type, c(0, 1, 2), window = square10,
                       nsim = 19, level = 0.9)
  cross <- cross_curves(iface$x, iface$y, iface$type, c(0, 1, 2), window = square10)
  regions <- curve_regions(res, k = 2)
  results <- list(res, summary(res), test, summary(test), cross, regions,
                  summary(regions))
  for (x in results) {
    for (digits in list("3", NA, c(2, 3), 2.5, -1, mean)) {
      cnd <- expect_error(print(x, digits = digits), class = "tarnWeave_error")
      expect_identical(cnd$arg, "digits", info = class(x)[1])
    }
    expect_output(print(x, digits = 4))
  }
})

test_that("print, summary and plot follow the labels that occur, not the levels", {
  many <- factor(sample(c("l7", "l99"), 100, TRUE), levels = paste0("l", 1:20000))
  res <- local_curves(runif(100), runif(100), many, c(0, 0.1), area = 1)
  time <- system.time({
    out <- capture.output(print(res))
    s <- summary(res)
    grDevices::pdf(NULL)
    plot(res)
    grDevices::dev.off()
  })[["elapsed"]]
  expect_identical(dimnames(s$mean)$own_label, c("l7", "l99"))
  expect_lt(time, 5)
})

test_that("each call reads its window once", {
  ns <- asNamespace("tarnWeave")
  counts <- new.env()
  count <- function(name) {
    counts[[name]] <- 0
    trace(name, where = ns, print = FALSE,
          tracer = bquote(assign(.(name), get(.(name), envir = .(counts)) + 1,
                                 envir = .(counts))))
  }
  on.exit(untrace("window_rings", where = ns), add = TRUE)
  on.exit(untrace("ring_self_crossing", where = ns), add = TRUE)
  image <- rep(c("p", "q"), 40)
  cases <- list(
    list(window = list(square10, list(x = c(4, 6, 6, 4), y = c(4, 4, 6, 6))),
         image = NULL, reads = 1, rings = 2),
    list(window = square10, image = image, reads = 1, rings = 1),
    list(window = list(p = square10, q = list(square10)), image = image,
         reads = 2, rings = 2),
    # Images that share one window (given once per image) read it once.
    list(window = list(p = square10, q = square10), image = image,
         reads = 1, rings = 1))
  for (case in cases) {
    count("window_rings")
    count("ring_self_crossing")
    suppressWarnings(local_curves(iface$x, iface$y, iface$type, c(0, 1, 2),
                                  window = case$window, image = case$image))
    expect_identical(counts$window_rings, case$reads)
    expect_identical(counts$ring_self_crossing, case$rings)
  }
})

test_that("`[` keeps the order given; repeats of points as base R, of labels or images refused", {
  set.seed(3)
  x <- runif(30)
  y <- runif(30)
  lab <- rep(c("a", "b", "c"), 10)
  lc <- local_curves(x, y, lab, c(0, 0.2, 0.4), area = 1)
  for (i in list(c(3, 1, 1), c(30, 2), -(1:28), rep(c(TRUE, FALSE), 15))) {
    want <- seq_len(30)[i]
    got <- lc[i]
    expect_identical(got$x, x[want])
    expect_identical(got$value, lc$value[want, , , drop = FALSE])
  }
  cc <- cross_curves(x, y, lab, c(0, 0.2, 0.4), area = 1, correction = "none")
  rt <- suppressWarnings(relabel_test(x, y, lab, c(0, 0.2, 0.4), nsim = 19, area = 1))
  expect_identical(dimnames(cc[label_from = c("c", "a")]$K)$label_from, c("c", "a"))
  expect_identical(dimnames(rt[label = c("c", "a")]$observed)$label, c("c", "a"))
  refused <- list(
    list(function() cc[label_from = c("c", "c")], "label_from"),
    list(function() cc[label_to = c(1, 2, 1)], "label_to"),
    list(function() rt[own_label = c("a", "a")], "own_label"),
    list(function() rt[label = c("b", "b")], "label"))
  for (case in refused) {
    cnd <- tryCatch(case[[1]](), error = function(e) e)
    expect_s3_class(cnd, "tarnWeave_error_value")
    expect_identical(cnd$arg, case[[2]])
    expect_match(conditionMessage(cnd), "more than once", fixed = TRUE)
  }
})

test_that("the mended messages name the argument, the image and what was meant", {
  set.seed(4)
  n <- 40
  x <- runif(n, 0, 10)
  y <- runif(n, 0, 10)
  lab <- rep(c("a", "b"), 20)
  sq <- list(x = c(0, 10, 10, 0), y = c(0, 0, 10, 10))
  lc <- local_curves(x, y, lab, c(0, 1, 2), window = sq)
  regions <- curve_regions(lc, k = 2)
  test <- suppressWarnings(relabel_test(x, y, lab, c(0, 1, 2), nsim = 19, window = sq))
  small <- local_curves(c(x, 5), c(y, 5), c(lab, "a"), c(0, 1, 2), window = sq,
                        image = c(rep(c("p", "q"), 20), "r"))
  cases <- list(
    list(function() cross_curves(x, y, matrix(0, n, 0), c(0, 1), window = sq),
         "labels", "shape", "'labels' has no label"),
    list(function() plot(regions, image = "nope"), "image", "conflict",
         "these regions have no images"),
    list(function() plot(test, image = "nope"), "image", "conflict",
         "this test has no images"),
    list(function() plot(lc, map = 1, image = "nope"), "image", "conflict",
         "these curves have no images"),
    list(function() curve_regions(small, k = 2, by = "image"), "k", "value",
         "in image 'r'"))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (case in cases) {
    cnd <- tryCatch(case[[1]](), error = function(e) e)
    expect_s3_class(cnd, paste0("tarnWeave_error_", case[[3]]))
    expect_identical(cnd$arg, case[[2]])
    expect_match(conditionMessage(cnd), case[[4]], fixed = TRUE)
  }
  # An image id "" with its window named "" is the window of that image.
  image <- rep(c("", "b"), 20)
  by_id <- local_curves(x, y, lab, c(0, 1), window = stats::setNames(list(sq, sq), c("", "b")),
                        image = image)
  expect_identical(by_id$value, local_curves(x, y, lab, c(0, 1), window = sq,
                                             image = image)$value)
})
