# Every point input form gives the values of plain vectors.

input_pattern <- function() {
  set.seed(11)
  n <- 60
  data.frame(x = round(runif(n, 0, 20), 2), y = round(runif(n, 0, 20), 2),
             type = sample(c("b", "a", "c"), n, TRUE), stringsAsFactors = FALSE)
}

square20 <- list(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))

# The same points in each form the readers take, with the labels in the
# column "type" (for ppp, the marks; a second mark column makes the name
# necessary).
point_forms <- function(p) {
  forms <- list(
    "data frame, only label column" = list(x = p),
    "data frame, named column" = list(x = cbind(p, other = 1), labels = "type"))
  if (requireNamespace("spatstat.geom", quietly = TRUE)) {
    W <- spatstat.geom::owin(c(0, 20), c(0, 20))
    forms[["ppp, marks"]] <- list(
      x = spatstat.geom::ppp(p$x, p$y, window = W, marks = factor(p$type)))
    forms[["ppp, mark data frame"]] <- list(
      x = spatstat.geom::ppp(p$x, p$y, window = W,
                             marks = data.frame(type = p$type, size = 1)),
      labels = "type")
  }
  if (requireNamespace("sf", quietly = TRUE)) {
    forms[["sf, only column"]] <- list(
      x = sf::st_as_sf(p, coords = c("x", "y")))
    forms[["sf, named column"]] <- list(
      x = sf::st_as_sf(cbind(p, other = 2), coords = c("x", "y")),
      labels = "type")
    forms[["sfc with labels"]] <- list(
      x = sf::st_geometry(sf::st_as_sf(p, coords = c("x", "y"))),
      labels = p$type)
  }
  forms
}

test_that("local_curves() gives the values of vectors for every input form", {
  p <- input_pattern()
  breaks <- c(0, 2, 5)
  want <- local_curves(p$x, p$y, factor(p$type), breaks = breaks, area = 400)
  for (form in names(point_forms(p))) {
    # A ppp's window would switch the edge correction on.
    args <- c(point_forms(p)[[form]], list(breaks = breaks, area = 400,
                                           edge_correction = FALSE))
    got <- do.call(local_curves, args)
    expect_identical(unclass(got)[c("value", "cell", "type")],
                     unclass(want)[c("value", "cell", "type")], info = form)
  }
})

test_that("a ppp brings its window: area and edge correction", {
  skip_if_not_installed("spatstat.geom")
  p <- input_pattern()
  X <- spatstat.geom::ppp(p$x, p$y, window = spatstat.geom::owin(c(0, 20), c(0, 20)),
                          marks = factor(p$type))
  breaks <- c(0, 2, 5)
  want <- local_curves(p$x, p$y, factor(p$type), breaks = breaks, window = square20)
  got <- local_curves(X, breaks = breaks)
  expect_equal(unclass(got)$value, unclass(want)$value, tolerance = 1e-14)
  # A window given explicitly wins over the ppp's.
  half <- list(x = c(0, 10, 10, 0), y = c(0, 0, 20, 20))
  # Points outside it are left out, with NA values and one warning.
  expect_warning(got <- local_curves(X, breaks = breaks, window = half),
                 "20 points lie outside the window",
                 class = "tarnWeave_warning_outside")
  expect_warning(want <- local_curves(p$x, p$y, factor(p$type),
                                      breaks = breaks, window = half),
                 class = "tarnWeave_warning_outside")
  expect_identical(got$value, want$value)
  expect_true(all(is.na(got$value[p$x > 10, , ])))
})

test_that("nearest_labels() reads the same forms, for points and queries", {
  p <- input_pattern()
  q <- data.frame(x = c(1, 5.5, 13, 19.9), y = c(2, 18, 7.25, 0.5))
  want <- nearest_labels(p$x, p$y, factor(p$type), q$x, q$y)
  for (form in names(point_forms(p))) {
    args <- c(point_forms(p)[[form]], list(qx = q))
    expect_identical(do.call(nearest_labels, args), want, info = form)
  }
  queries <- list(data_frame = q)
  if (requireNamespace("sf", quietly = TRUE)) {
    queries$sf <- sf::st_as_sf(q, coords = c("x", "y"))
  }
  if (requireNamespace("spatstat.geom", quietly = TRUE)) {
    queries$ppp <- spatstat.geom::ppp(q$x, q$y, c(0, 20), c(0, 20))
  }
  for (form in names(queries)) {
    expect_identical(nearest_labels(p$x, p$y, p$type, queries[[form]]), want,
                     info = form)
  }
})

test_that("concave_hull() and disc_window_area() read the same forms", {
  p <- input_pattern()
  hull <- concave_hull(p$x, p$y)
  areas <- disc_window_area(p$x, p$y, 3, square20)
  for (form in names(point_forms(p))) {
    x <- point_forms(p)[[form]]$x
    expect_identical(concave_hull(x), hull, info = form)
    expect_identical(disc_window_area(x, radii = 3, window = square20), areas,
                     info = form)
  }
})

test_that("table inputs say what is missing or ambiguous", {
  p <- input_pattern()
  cases <- data.frame(
    message = c(
      "'labels' = \"kind\" names no column of 'x'; its columns are \"type\", \"other\"",
      "'x' has several columns (\"type\", \"other\"): name the one with the labels",
      "'breaks' was given twice",
      "'labels' is missing",
      "'weights' = \"w\" names no column of 'x'"),
    stringsAsFactors = FALSE)
  cases$args <- list(
    list(x = cbind(p, other = 1), labels = "kind"),
    list(x = cbind(p, other = 1)),
    list(x = p, y = p$y),
    list(x = p[c("x", "y")]),
    list(x = p, weights = "w"))
  for (i in seq_len(nrow(cases))) {
    expect_error(do.call(local_curves, c(cases$args[[i]], list(breaks = c(0, 1),
                                                               area = 400))),
                 cases$message[i], fixed = TRUE, info = cases$message[i])
  }
  skip_if_not_installed("sf")
  line <- sf::st_sfc(sf::st_linestring(cbind(0:1, 0:1)))
  expect_error(concave_hull(line), "'x' must hold POINT geometries",
               fixed = TRUE)
})

test_that("weights, memberships and intensities out of their range are refused", {
  p <- input_pattern()
  n <- nrow(p)
  one <- function(v, at = 1) replace(rep(1, n), at, v)
  member <- cbind(a = p$type == "a", b = p$type != "a") + 0
  lambda <- matrix(0.15, n, 3)
  a_at <- which(p$type == "a")[1]
  cases <- list(
    list(local_curves, list(weights = one(1e-60)), "weights", "element 1 is 1e-60"),
    list(local_curves, list(weights = one(1e60, 7)), "weights", "element 7 is 1e+60"),
    list(relabel_test, list(weights = one(1e-200), nsim = 9), "weights", "within [1e-50, 1e50]"),
    list(local_curves, list(labels = member * 1e-60), "labels", "is 1e-60; rescale the memberships"),
    list(local_curves, list(intensity = replace(lambda, a_at, 1e-60)), "intensity",
         paste0("the entry of point ", a_at, " and label \"a\" is 1e-60")),
    list(cross_curves, list(intensity = replace(lambda, a_at, 1e60)),
         "intensity", "within [1e-50, 1e50]"),
    list(cross_curves, list(weights = one(1e-60), intensity = lambda), "weights",
         "within [1e-50, 1e50]"),
    # Scale-free without intensity: only the spread counts.
    list(cross_curves, list(weights = one(1e-70) * 1e20), "weights",
         "at least 1e-50 times the largest: element 1 is 1e-50, the largest 1e+20"),
    list(cross_curves, list(labels = cbind(a = one(1e-60), b = 1)), "labels",
         "of its column 1"))
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    args <- utils::modifyList(list(x = p$x, y = p$y, labels = p$type,
                                   breaks = c(0, 2), window = square20),
                              case[[2]], keep.null = TRUE)
    cnd <- tryCatch(suppressWarnings(do.call(case[[1]], args)),
                    error = function(e) e)
    expect_s3_class(cnd, "tarnWeave_error_value")
    expect_identical(cnd$arg, case[[3]], info = k)
    expect_match(conditionMessage(cnd), case[[4]], fixed = TRUE, info = k)
  }
})
