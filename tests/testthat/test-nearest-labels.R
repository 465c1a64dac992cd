call_nearest <- function(x, y, labels, qx, qy) {
  .Call("_tarnWeave_nearestLabelsR", x, y, labels, qx, qy, PACKAGE = "tarnWeave")
}

# The tie rule applied directly: the most frequent label among all points at
# the smallest distance, the smallest label on equal counts.
brute_nearest <- function(x, y, labels, qx, qy) {
  vapply(seq_along(qx), function(j) {
    d <- (x - qx[j])^2 + (y - qy[j])^2
    tied <- labels[d == min(d)]
    which.max(tabulate(tied))
  }, integer(1))
}

test_that("empty inputs and missing query coordinates give NA or nothing", {
  cases <- list(
    list(what = "no queries", x = c(0, 1), y = c(0, 1), labels = 1:2,
         qx = numeric(0), qy = numeric(0), expected = integer(0)),
    list(what = "no points", x = numeric(0), y = numeric(0), labels = integer(0),
         qx = c(0, 1, 2), qy = c(0, 1, 2), expected = rep(NA_integer_, 3)),
    list(what = "NA coordinate", x = c(0, 1), y = c(0, 1), labels = 1:2,
         qx = c(NA, 1, 0), qy = c(0, NA, 0.2), expected = c(NA, NA, 1L)))
  for (case in cases) {
    expect_identical(call_nearest(case$x, case$y, case$labels, case$qx, case$qy),
                     case$expected, info = case$what)
    expect_identical(nearest_labels(case$x, case$y, case$labels, case$qx, case$qy),
                     case$expected, info = case$what)
  }
})

# A well-formed call, and the same with some arguments replaced.
well_formed <- list(x = c(0, 1, 2), y = c(0, 1, 0), labels = c(1L, 2L, 1L),
                    qx = c(0.5, 2), qy = c(0, 1))
with_arg <- function(...) utils::modifyList(well_formed, list(...))

test_that("the routine rejects malformed calls", {
  cases <- data.frame(message = c(
    "'y' must have the same length as 'x' (3), not 2",
    "'y' must have the same length as 'x' (3), not 4",
    "'labels' has 2 values, fewer than the length of 'x' (3)",
    "'qy' must have the same length as 'qx' (2), not 1",
    "'labels' must not be NA: element 2 is",
    "'labels' must be at least 1: element 3 is 0",
    "'labels' must be at least 1: element 1 is -4",
    "'x' must be finite: element 3 is not",
    "'y' must be finite: element 1 is not",
    "the range of 'x' or 'y' is too wide to be represented",
    "Not compatible with requested type: [type=NULL; target=double].",
    "Not compatible with requested type: [type=character; target=integer]."))
  cases$args <- list(
    with_arg(y = c(0, 1)),
    with_arg(y = c(0, 1, 0, 1)),
    with_arg(labels = 1:2),
    with_arg(qy = 1),
    with_arg(labels = c(1L, NA, 1L)),
    with_arg(labels = c(1L, 2L, 0L)),
    with_arg(labels = c(-4L, 2L, 1L)),
    with_arg(x = c(0, 1, NaN)),
    with_arg(y = c(-Inf, 1, 0)),
    with_arg(x = c(-1e308, 0, 1e308)),
    c(well_formed[1:3], list(qx = NULL), well_formed["qy"]),
    with_arg(labels = c("a", "b", "a")))
  for (i in seq_len(nrow(cases))) {
    expect_error(do.call(call_nearest, cases$args[[i]]), cases$message[i],
                 fixed = TRUE)
  }
})

test_that("nearest_labels() rejects bad arguments under the names typed", {
  cases <- data.frame(message = c(
    "'y' must have the same length as 'x' (3), not 2",
    "'y' must have the same length as 'x' (3), not 4",
    "'labels' must have the same length as 'x' (3), not 2",
    "'labels' must have the same length as 'x' (3), not 4",
    "'qy' must have the same length as 'qx' (2), not 1",
    "'labels' must not be NA: element 2 is",
    "'x' must be finite: element 3 is NaN",
    "'y' must be finite: element 1 is -Inf",
    "'x' must be 0 or of magnitude within [1e-130, 1e150]: element 1 is -1e+308",
    "'qx' must be numeric, not NULL",
    "'labels' must be a factor, character or whole numbers, not a logical of length 3",
    "'labels' must be whole numbers: element 2 is 2.5",
    "'x' must be numeric, not a character of length 3",
    "give both 'image' and 'qimage', or neither"))
  cases$args <- list(
    with_arg(y = c(0, 1)),
    with_arg(y = c(0, 1, 0, 1)),
    with_arg(labels = 1:2),
    with_arg(labels = 1:4),
    with_arg(qy = 1),
    with_arg(labels = c(1L, NA, 1L)),
    with_arg(x = c(0, 1, NaN)),
    with_arg(y = c(-Inf, 1, 0)),
    with_arg(x = c(-1e308, 0, 1e308)),
    c(well_formed[1:3], list(qx = NULL), well_formed["qy"]),
    with_arg(labels = c(TRUE, FALSE, TRUE)),
    with_arg(labels = c(1, 2.5, 1)),
    with_arg(x = c("0", "1", "2")),
    with_arg(image = c(1, 1, 2)))
  for (i in seq_len(nrow(cases))) {
    expect_error(do.call(nearest_labels, cases$args[[i]]), cases$message[i],
                 fixed = TRUE, info = cases$message[i])
  }
})

test_that("labels of any integer value or level come back as given", {
  x <- c(0, 1, 2, 3)
  y <- c(0, 0, 0, 0)
  qx <- c(-1, 1.2, 2.4, 9)
  cases <- list(
    list(what = "huge integers", labels = c(2e9, 7, 2e9, -3),
         want = c(2000000000L, 7L, 2000000000L, -3L)),
    list(what = "zero and negatives", labels = c(0L, -5L, 0L, 12L),
         want = c(0L, -5L, 0L, 12L)),
    list(what = "character", labels = c("b", "a", "b", "c"),
         want = factor(c("b", "a", "b", "c"))),
    list(what = "factor with unused levels",
         labels = factor(c("u", "w", "u", "w"), levels = c("w", "v", "u")),
         want = factor(c("u", "w", "u", "w"), levels = c("w", "v", "u"))))
  for (case in cases) {
    expect_identical(nearest_labels(x, y, case$labels, qx, rep(0, 4)), case$want,
                     info = case$what)
  }
  # A tie goes to the smallest label, not to the first one met.
  expect_identical(nearest_labels(c(0, 2), c(0, 0), c(2e9, 5), 1, 0), 5L)
  expect_identical(nearest_labels(c(0, 2), c(0, 0), c("z", "b"), 1, 0),
                   factor("b", levels = c("b", "z")))
})

test_that("matches the tie rule on lattice patterns with many exact ties", {
  patterns <- data.frame(side = c(3, 6, 25, 4), n = c(40, 150, 400, 300),
                         n_labels = c(2, 4, 5, 30), seed = 1:4)
  for (i in seq_len(nrow(patterns))) {
    p <- patterns[i, ]
    set.seed(p$seed)
    # Integer points and half-integer queries keep squared distances exact.
    x <- sample(0:(p$side - 1), p$n, TRUE)
    y <- sample(0:(p$side - 1), p$n, TRUE)
    labels <- sample(p$n_labels, p$n, TRUE)
    qx <- sample(seq(-3, p$side + 2, by = 0.5), 300, TRUE)
    qy <- sample(seq(-3, p$side + 2, by = 0.5), 300, TRUE)
    expect_identical(nearest_labels(x, y, labels, qx, qy),
                     brute_nearest(x, y, labels, qx, qy), info = i)
  }
})

test_that("factor labels come back as a factor with the same levels", {
  x <- c(0, 1, 2, 3, 0.5)
  y <- c(0, 0, 1, 1, 2)
  f <- factor(c("b", "a", "c", "a", "b"), levels = c("c", "b", "a", "unused"))
  expect_identical(nearest_labels(x, y, f, x, y), f)
  o <- factor(c("lo", "hi", "hi", "lo", "mid"), levels = c("lo", "mid", "hi"),
              ordered = TRUE)
  expect_identical(nearest_labels(x, y, o, x, y), o)
  # (0.5, 0) ties "b" and "a"; the first level wins, as the smallest label.
  expect_identical(nearest_labels(x[1:2], y[1:2], f[1:2], 0.5, 0),
                   factor("b", levels = levels(f)))
  expect_identical(nearest_labels(numeric(0), numeric(0), f[0], 1, 1),
                   factor(NA, levels = levels(f)))
})

test_that("query locations may come as one matrix, data frame or list", {
  x <- c(0, 1, 2, 3)
  y <- c(0, 2, 1, 3)
  labels <- c(4L, 1L, 2L, 3L)
  qx <- c(0.2, 2.9, 1.4)
  qy <- c(0.1, 2.5, 1.6)
  expected <- nearest_labels(x, y, labels, qx, qy)
  forms <- list(
    matrix = cbind(qx, qy),
    named_matrix = cbind(id = 1:3, y = qy, x = qx),
    data_frame = data.frame(a = qx, b = qy),
    named_data_frame = data.frame(y = qy, type = "q", x = qx),
    list = list(x = qx, y = qy),
    one_location = cbind(0.2, 0.1))
  for (form in names(forms)) {
    want <- if (form == "one_location") expected[1] else expected
    expect_identical(nearest_labels(x, y, labels, forms[[form]]), want,
                     info = form)
  }
  bad <- list(qx, cbind(qx, qy, qx), data.frame(a = qx))
  for (q in bad) {
    expect_error(nearest_labels(x, y, labels, q), "without 'qy'")
  }
})

test_that("fractional numeric labels are refused rather than truncated", {
  expect_error(nearest_labels(c(0, 1), c(0, 1), c(1, 2.5), 0, 0),
               "'labels' must be whole numbers: element 2 is 2.5", fixed = TRUE)
  expect_identical(nearest_labels(c(0, 1), c(0, 1), c(1, 2), 1, 1), 2L)
})

# The point behind each answer, by the tie rule applied directly: of the
# points at the smallest distance with the winning label, the first.
brute_details <- function(x, y, labels, qx, qy) {
  rows <- lapply(seq_along(qx), function(j) {
    d <- (x - qx[j])^2 + (y - qy[j])^2
    if (all(is.na(d))) return(data.frame(label = NA_integer_, distance = NA_real_,
                                         index = NA_integer_))
    tied <- which(d == min(d))
    label <- which.max(tabulate(labels[tied]))
    index <- tied[labels[tied] == label][1]
    data.frame(label = label, distance = sqrt(d[index]), index = index)
  })
  do.call(rbind, rows)
}

test_that("details give the label, its distance and the first point behind it", {
  patterns <- data.frame(side = c(4, 10), n = c(80, 200), n_labels = c(3, 5),
                         seed = 5:6)
  for (i in seq_len(nrow(patterns))) {
    p <- patterns[i, ]
    set.seed(p$seed)
    x <- sample(0:(p$side - 1), p$n, TRUE)
    y <- sample(0:(p$side - 1), p$n, TRUE)
    labels <- sample(p$n_labels, p$n, TRUE)
    qx <- c(sample(seq(-2, p$side + 1, by = 0.5), 200, TRUE), NA, Inf)
    qy <- c(sample(seq(-2, p$side + 1, by = 0.5), 200, TRUE), 0, 0)
    got <- nearest_labels(x, y, labels, qx, qy, details = TRUE)
    want <- brute_details(x, y, labels, qx, qy)
    expect_s3_class(got, "data.frame")
    expect_identical(names(got), c("label", "distance", "index"))
    expect_identical(got$label, want$label, info = i)
    expect_identical(got$index, want$index, info = i)
    expect_equal(got$distance, want$distance, tolerance = 0, info = i)
    expect_identical(got$label, nearest_labels(x, y, labels, qx, qy))
  }
  # The first point met (index 1) carries the losing label.
  expect_identical(
    nearest_labels(c(1, 0, -1), c(0, 1, 0), c("z", "a", "a"), 0, 0, details = TRUE),
    data.frame(label = factor("a", levels = c("a", "z")), distance = 1, index = 2L))
  none <- nearest_labels(numeric(0), numeric(0), factor(character(0), "u"), 1, 1,
                         details = TRUE)
  expect_identical(none, data.frame(label = factor(NA, levels = "u"),
                                    distance = NA_real_, index = NA_integer_))
})

test_that("details in a cohort point into the whole pattern", {
  x <- c(0, 5, 1, 9, 4)
  y <- c(0, 0, 0, 0, 0)
  image <- c("a", "b", "a", "b", "a")
  labels <- c(1L, 2L, 2L, 1L, 1L)
  got <- nearest_labels(x, y, labels, c(0.9, 8, 3, 2), c(0, 0, 0, 0), image = image,
                        qimage = c("a", "b", "a", "c"), details = TRUE)
  expect_identical(got, data.frame(label = c(2L, 1L, 1L, NA),
                                   distance = sqrt(c((1 - 0.9)^2, 1, 1, NA)),
                                   index = c(3L, 4L, 5L, NA)))
})

test_that("'query_image' still works, with a warning, and 'qimage' replaces it", {
  x <- c(0, 1, 5)
  image <- c("a", "a", "b")
  want <- nearest_labels(x, c(0, 0, 0), 1:3, c(0.9, 4), c(0, 0), image = image,
                         qimage = c("a", "b"))
  expect_identical(want, c(2L, 3L))
  expect_warning(
    old <- nearest_labels(x, c(0, 0, 0), 1:3, c(0.9, 4), c(0, 0), image = image,
                          query_image = c("a", "b")),
    "'query_image' is deprecated: use 'qimage'", fixed = TRUE,
    class = "tarnWeave_warning_deprecated")
  expect_identical(old, want)
  expect_error(
    suppressWarnings(nearest_labels(x, c(0, 0, 0), 1:3, 0, 0, image = image,
                                    qimage = "a", query_image = "a")),
    "give 'qimage' or the deprecated 'query_image', not both", fixed = TRUE,
    class = "tarnWeave_error_conflict")
  # Refused under the old name where the user typed it.
  bad <- list(list(image = image, query_image = "a"),
              list(image = image, query_image = c("a", NA)),
              list(query_image = c("a", "b")))
  for (args in bad) {
    err <- expect_error(suppressWarnings(do.call(nearest_labels, c(
      list(x, c(0, 0, 0), 1:3, c(0.9, 4), c(0, 0)), args))),
      "'query_image'", class = "tarnWeave_error")
    expect_identical(err$arg, if (is.null(args$image)) "image" else "query_image")
  }
})

test_that("after a ppp, sf object or data frame the next arguments are qx and qy", {
  p <- data.frame(x = c(0, 10, 0, 10), y = c(0, 0, 10, 10),
                  type = factor(c("a", "b", "c", "d")))
  qx <- c(1, 9, 2)
  qy <- c(1, 8, 9)
  want <- nearest_labels(p$x, p$y, p$type, qx, qy)
  forms <- list(data_frame = p)
  if (requireNamespace("spatstat.geom", quietly = TRUE)) {
    forms$ppp <- spatstat.geom::ppp(p$x, p$y, c(0, 10), c(0, 10), marks = p$type)
  }
  if (requireNamespace("sf", quietly = TRUE)) {
    forms$sf <- sf::st_as_sf(p, coords = c("x", "y"))
  }
  for (form in names(forms)) {
    X <- forms[[form]]
    expect_identical(nearest_labels(X, qx, qy), want, info = form)
    expect_identical(nearest_labels(X, qx, qy = qy), want, info = form)
    expect_identical(nearest_labels(X, cbind(qx, qy)), want, info = form)
    expect_identical(nearest_labels(X, qx, qy, details = TRUE)$index, c(1L, 4L, 3L),
                     info = form)
    expect_error(nearest_labels(X, qx, qy, qx), "'qx' and 'qy'", info = form)
    expect_error(nearest_labels(X, qx, qx = qx), "given twice", info = form)
  }
  # The labels column by name, or the y of plain coordinates, stay where they are.
  two <- cbind(p, other = 1)
  expect_identical(nearest_labels(two, qx, qy, labels = "type"), want)
  expect_identical(nearest_labels(two, lab = "type", qx, qy), want)
  expect_error(nearest_labels(p, y = qx, qx = qx, qy = qy), "leave out 'y'")
})

test_that("the points routine checks its arguments like the labels routine", {
  ok <- list(x = c(0, 1, 2), y = c(0, 1, 0), labels = c(1L, 2L, 1L),
             qx = c(0.5, 2), qy = c(0, 1), details = TRUE)
  with_arg <- function(...) utils::modifyList(ok, list(...))
  points_routine <- function(...) {
    .Call("_tarnWeave_nearestPointsR", ..., PACKAGE = "tarnWeave")
  }
  cases <- data.frame(message = c(
    "'y' must have the same length as 'x' (3), not 2",
    "'labels' has 2 values, fewer than the length of 'x' (3)",
    "'qy' must have the same length as 'qx' (2), not 1",
    "'labels' must not be NA: element 2 is",
    "'x' must be finite: element 3 is not",
    "'qx' must be NA, infinite, 0 or of magnitude within [1e-130, 1e150]"))
  cases$args <- list(
    with_arg(y = c(0, 1)),
    with_arg(labels = 1:2),
    with_arg(qy = 1),
    with_arg(labels = c(1L, NA, 1L)),
    with_arg(x = c(0, 1, NaN)),
    with_arg(qx = c(3e200, 2)))
  for (i in seq_len(nrow(cases))) {
    expect_error(do.call(points_routine, unname(cases$args[[i]])), cases$message[i],
                 fixed = TRUE)
  }
  # Labels below 1 are fine here, and a factor keeps its levels and class.
  got <- points_routine(c(0, 2), c(0, 0), c(-5L, 0L), c(0.5, 3), c(0, 0), TRUE)
  expect_identical(got, list(label = c(-5L, 0L), distance = c(0.5, 1), index = 1:2))
  f <- factor(c("u", "v"), levels = c("v", "u"))
  expect_identical(points_routine(c(0, 2), c(0, 0), f, 1, 0, FALSE),
                   list(label = factor("v", levels = c("v", "u"))))
})
