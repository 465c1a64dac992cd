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

test_that("the routine rejects malformed calls", {
  ok <- list(x = c(0, 1, 2), y = c(0, 1, 0), labels = c(1L, 2L, 1L),
             qx = c(0.5, 2), qy = c(0, 1))
  with_arg <- function(...) utils::modifyList(ok, list(...))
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
    c(ok[1:3], list(qx = NULL), ok["qy"]),
    with_arg(labels = c("a", "b", "a")))
  for (i in seq_len(nrow(cases))) {
    expect_error(do.call(call_nearest, cases$args[[i]]), cases$message[i],
                 fixed = TRUE)
  }
})

test_that("nearest_labels() rejects bad arguments under the names typed", {
  ok <- list(x = c(0, 1, 2), y = c(0, 1, 0), labels = c(1L, 2L, 1L),
             qx = c(0.5, 2), qy = c(0, 1))
  with_arg <- function(...) utils::modifyList(ok, list(...))
  cases <- data.frame(message = c(
    "'y' must have the same length as 'x' (3), not 2",
    "'y' must have the same length as 'x' (3), not 4",
    "'labels' must have the same length as 'x' (3), not 2",
    "'labels' must have the same length as 'x' (3), not 4",
    "'qy' must have the same length as 'qx' (2), not 1",
    "'labels' must not be NA: element 2 is",
    "'x' must be finite: element 3 is NaN",
    "'y' must be finite: element 1 is -Inf",
    "the range of 'x' or 'y' is too wide to be represented",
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
    c(ok[1:3], list(qx = NULL), ok["qy"]),
    with_arg(labels = c(TRUE, FALSE, TRUE)),
    with_arg(labels = c(1, 2.5, 1)),
    with_arg(x = c("0", "1", "2")),
    with_arg(image = c(1, 1, 2)))
  for (i in seq_len(nrow(cases))) {
    expect_error(do.call(nearest_labels, cases$args[[i]]), cases$message[i],
                 fixed = TRUE, info = cases$message[i])
  }
})

test_that("labels go to the routine as dense codes and come back as given", {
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
