# Three points on a line, labels 1, 2, 1; with radius 1 and rate 1/pi every
# expected value is exactly 1, so the standardised difference is observed - 1.
unit_args <- function() {
  list(x = c(0, 1, 3), y = c(0, 0, 0), labels = c(1L, 2L, 1L), nLabels = 2L,
       breaks = c(0, 1, 2, 3), radii = c(1, 1, 1), pointWeight = c(1, 1, 1),
       labelRate = c(1, 1) / pi, areaFactor = matrix(1, 3, 3),
       sqrtDifference = FALSE, includeSelf = FALSE)
}

# The same pattern with one membership of weight 1 per point.
unit_weighted_args <- function() {
  a <- unit_args()
  list(x = a$x, y = a$y, memberStart = 0:3, memberLabel = a$labels,
       memberWeight = c(1, 1, 1), nLabels = a$nLabels, breaks = a$breaks,
       radii = a$radii, pointWeight = a$pointWeight, labelRate = a$labelRate,
       areaFactor = a$areaFactor, sqrtDifference = a$sqrtDifference,
       includeSelf = a$includeSelf)
}

call_curves <- function(args, weighted = FALSE) {
  f <- if (weighted) tarnWeave:::localCurvesWeightedR else tarnWeave:::localCurvesR
  do.call(f, args)
}

modify <- function(args, change) {
  args[names(change)] <- change
  args
}

test_that("the routine returns the named list with dims and no other attributes", {
  res <- .Call("_tarnWeave_localCurvesR", 0, 0, 1L, 1L, c(0, 1), 1, 1, 1,
               matrix(1), TRUE, TRUE, PACKAGE = "tarnWeave")
  expect_identical(names(attributes(res)), "names")
  expect_identical(names(res), c("value", "cell", "bin", "type"))

  res <- call_curves(unit_args())
  expect_identical(attributes(res$value), list(dim = c(3L, 2L, 3L)))
  expect_identical(res$cell, c(TRUE, TRUE, TRUE))
  expect_identical(res$bin, c(TRUE, TRUE, TRUE))
  expect_identical(res$type, c(TRUE, TRUE))
  # Point 1 sees point 2 (label 2) at 1 and point 3 (label 1) at 3.
  expect_identical(res$value[1, , ] + 1, rbind(c(0, 0, 1), c(1, 1, 1)))
  expect_identical(call_curves(unit_weighted_args(), weighted = TRUE), res)
})

test_that("empty inputs give empty extents", {
  res <- call_curves(modify(unit_args(), list(
    x = numeric(0), y = numeric(0), labels = integer(0), pointWeight = numeric(0),
    areaFactor = matrix(1, 0, 3))))
  expect_identical(dim(res$value), c(0L, 2L, 3L))
  expect_identical(res$cell, logical(0))
  expect_identical(res$bin, c(FALSE, FALSE, FALSE))
  expect_identical(res$type, c(FALSE, FALSE))

  res <- call_curves(modify(unit_args(), list(breaks = 5)))
  expect_identical(dim(res$value), c(3L, 2L, 0L))
  expect_identical(res$bin, logical(0))
})

test_that("the wrappers convert arguments with the standard messages", {
  cases <- data.frame(
    weighted = c(FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE, TRUE),
    message = c("Expecting a single value: [extent=0].",
                "Expecting a single value: [extent=2].",
                "Expecting a single value: [extent=2].",
                "Not compatible with requested type: [type=NULL; target=double].",
                "Not compatible with requested type: [type=NULL; target=integer].",
                "Not a matrix.",
                "Not compatible with requested type: [type=NULL; target=integer].",
                "Expecting a single value: [extent=0]."),
    stringsAsFactors = FALSE)
  cases$change <- list(
    list(nLabels = integer(0)),
    list(nLabels = c(2L, 2L)),
    list(includeSelf = c(TRUE, FALSE)),
    list(x = NULL),
    list(labels = NULL),
    list(areaFactor = c(1, 1, 1)),
    list(memberStart = NULL),
    list(sqrtDifference = logical(0)))
  for (i in seq_len(nrow(cases))) {
    base <- if (cases$weighted[i]) unit_weighted_args() else unit_args()
    expect_error(call_curves(modify(base, cases$change[[i]]), cases$weighted[i]),
                 cases$message[i], fixed = TRUE, info = i)
  }
})

test_that("NA flags act as TRUE and fractional labels are truncated", {
  base <- unit_args()
  both <- call_curves(modify(base, list(sqrtDifference = TRUE, includeSelf = TRUE)))
  expect_identical(call_curves(modify(base, list(sqrtDifference = NA, includeSelf = NA))),
                   both)
  expect_identical(call_curves(modify(base, list(labels = c(1, 2.7, 1.2)))),
                   call_curves(base))
})

test_that("NaN becomes NA while infinities stay", {
  # Rate 0: observed 1 over expected 0 is Inf, observed 0 over 0 is NaN.
  res <- call_curves(modify(unit_args(), list(labelRate = c(0, 0))))
  expect_identical(res$value[1, 2, 1], Inf)
  expect_identical(res$value[1, 1, 1], NA_real_)
  # A bin nobody falls into is NA as well.
  res <- call_curves(modify(unit_args(), list(breaks = c(0, 1, 1.5, 3))))
  expect_identical(res$bin, c(TRUE, FALSE, TRUE))
  expect_true(all(is.na(res$value[, , 2])))
})

test_that("a negative number of labels is a length error", {
  for (weighted in c(FALSE, TRUE)) {
    base <- if (weighted) unit_weighted_args() else unit_args()
    expect_error(call_curves(modify(base, list(nLabels = -1L)), weighted),
                 "cannot create std::vector larger than max_size()", fixed = TRUE)
  }
})

test_that("the fronts reject calls the kernels cannot serve", {
  cases <- data.frame(
    weighted = c(rep(FALSE, 15), rep(TRUE, 9)),
    message = c(
      "'y' has 2 values, fewer than the length of 'x' (3)",
      "'labels' has 2 values, fewer than the length of 'x' (3)",
      "'pointWeight' has 1 values, fewer than the length of 'x' (3)",
      "'labels' must lie in 1..2: element 2 is 3",
      "'labels' must lie in 1..2: element 1 is 0",
      "'labels' must not be NA: element 3 is",
      "'radii' has 2 values, fewer than the number of bins (3)",
      "'labelRate' has 1 values, fewer than the number of labels (2)",
      "'areaFactor' must have one row per point (3), not 2",
      "'areaFactor' has 2 columns, fewer than the number of bins (3)",
      "'x' must be finite: element 2 is not",
      "'y' must be finite: element 1 is not",
      "the last value of 'breaks' must be finite",
      "'breaks' must hold at least one value",
      "the range of 'x' or 'y' is too wide to be represented",
      "'memberStart' must have length(x) + 1 = 4 values, not 3",
      "'memberStart' must start at 0",
      "'memberStart' must not decrease: element 3 is smaller than element 2",
      "'memberStart' must not decrease: element 4 is smaller than element 3",
      "'memberLabel' has 2 values, fewer than the last value of 'memberStart' (3)",
      "'memberWeight' has 2 values, fewer than the last value of 'memberStart' (3)",
      "'memberLabel' must lie in 1..2: element 3 is 5",
      "'memberLabel' must not be NA: element 1 is",
      "'x' must be finite: element 3 is not"),
    stringsAsFactors = FALSE)
  cases$change <- list(
    list(y = c(0, 0)),
    list(labels = c(1L, 2L)),
    list(pointWeight = 1),
    list(labels = c(1L, 3L, 1L)),
    list(labels = c(0L, 1L, 1L)),
    list(labels = c(1L, 2L, NA)),
    list(radii = c(1, 1)),
    list(labelRate = 1),
    list(areaFactor = matrix(1, 2, 3)),
    list(areaFactor = matrix(1, 3, 2)),
    list(x = c(0, NA, 3)),
    list(y = c(Inf, 0, 0)),
    list(breaks = c(0, 1, NaN)),
    list(breaks = numeric(0)),
    list(x = c(-1.7e308, 0, 1.7e308)),
    list(memberStart = 0:2),
    list(memberStart = 1:4),
    list(memberStart = c(0L, 2L, 1L, 3L)),
    list(memberStart = c(0L, 1L, 2L, NA)),
    list(memberLabel = c(1L, 2L)),
    list(memberWeight = c(1, 1)),
    list(memberLabel = c(1L, 2L, 5L)),
    list(memberLabel = c(NA, 2L, 1L)),
    list(x = c(0, 1, -Inf)))
  for (i in seq_len(nrow(cases))) {
    base <- if (cases$weighted[i]) unit_weighted_args() else unit_args()
    expect_error(call_curves(modify(base, cases$change[[i]]), cases$weighted[i]),
                 cases$message[i], fixed = TRUE, info = cases$message[i])
  }
})

test_that("membership labels past the last offset are not read", {
  # Only the first three labels are memberships; the fourth is never used.
  args <- modify(unit_weighted_args(),
                 list(memberLabel = c(1L, 2L, 1L, NA), memberWeight = c(1, 1, 1, 9)))
  expect_identical(call_curves(args, weighted = TRUE),
                   call_curves(unit_weighted_args(), weighted = TRUE))
})

# ------------------------------------------------------------ local_curves()

pattern <- function() {
  set.seed(3)
  n <- 150
  # Whole-number coordinates: duplicates and exact distances on bin edges.
  data.frame(x = sample(0:30, n, TRUE), y = sample(0:30, n, TRUE),
             type = factor(sample(c("b", "a", "c"), n, TRUE), levels = c("b", "a", "c")))
}

square30 <- list(x = c(0, 30, 30, 0), y = c(0, 0, 30, 30))

test_that("observed values are a direct count of neighbours", {
  p <- pattern()
  breaks <- c(0, 1, 2.5, 5)
  for (self in c(FALSE, TRUE)) {
    # Rate 0: the square-root difference is the root of the observed value.
    res <- local_curves(p$x, p$y, p$type, breaks, label_rate = c(0, 0, 0),
                        include_self = self, complete = FALSE)
    d <- as.matrix(dist(cbind(p$x, p$y)))
    if (!self) diag(d) <- Inf
    # A point with no neighbour (point 9 here) takes no part and shows NA.
    expect_identical(res$point_used, unname(rowSums(d <= max(breaks)) > 0))
    for (m in seq_along(breaks[-1])) {
      near <- d <= breaks[m + 1]
      count <- vapply(levels(p$type), function(k) rowSums(near[, p$type == k]),
                      numeric(nrow(p)))
      count[!res$point_used, ] <- NA
      expect_equal(unname(res$value[, , m]^2), unname(count), info = m)
    }
  }
})

test_that("defaults: counts over the area, upper edges, factor 1", {
  p <- pattern()
  breaks <- c(0, 2, 4, 6)
  res <- local_curves(p$x, p$y, p$type, breaks, area = 900, complete = FALSE)
  direct <- tarnWeave:::localCurvesR(
    p$x, p$y, as.integer(p$type), 3L, breaks, breaks[-1], rep(1, nrow(p)),
    as.numeric(table(p$type)) / 900, matrix(1, nrow(p), 3), TRUE, FALSE)
  expect_identical(unname(res$value), direct$value)
  expect_identical(unname(res$point_used), direct$cell)
  expect_identical(dimnames(res$value), list(NULL, c("b", "a", "c"), c("2", "4", "6")))
  expect_identical(names(res$label_used), c("b", "a", "c"))
  expect_identical(names(res$bin_used), c("2", "4", "6"))

  # The window gives the same area; integer labels name the labels 1..3.
  expect_identical(unname(local_curves(p$x, p$y, p$type, breaks, window = square30,
                                       edge_correction = FALSE,
                                       complete = FALSE)$value),
                   direct$value)
  by_code <- local_curves(p$x, p$y, as.integer(p$type), breaks, area = 900,
                          complete = FALSE)
  expect_identical(unname(by_code$value), direct$value)
  expect_identical(dimnames(by_code$value)[[2]], c("1", "2", "3"))

  # A scalar factor stands for a matrix of it.
  expect_identical(local_curves(p$x, p$y, p$type, breaks, area = 900, area_factor = 2),
                   local_curves(p$x, p$y, p$type, breaks, area = 900,
                                area_factor = matrix(2, nrow(p), 3)))
})

test_that("point names label the first dimension", {
  x <- c(a = 0, b = 1, c = 5)
  res <- local_curves(x, c(0, 0, 0), c(1, 1, 2), c(0, 2), area = 1)
  expect_identical(dimnames(res$value)[[1]], c("a", "b", "c"))
  expect_identical(res$point_used, c(a = TRUE, b = TRUE, c = FALSE))
})

test_that("a one-hot membership matrix gives the integer form, bit for bit", {
  p <- pattern()
  w <- runif(nrow(p), 0.5, 2)
  one_hot <- outer(as.integer(p$type), 1:3, "==") * 1
  colnames(one_hot) <- levels(p$type)
  parts <- c("value", "point_used", "bin_used", "label_used")
  for (self in c(FALSE, TRUE)) {
    for (complete in c(FALSE, TRUE)) {
      expect_identical(
        unclass(local_curves(p$x, p$y, one_hot, c(0, 1.5, 3, 6), weights = w,
                             window = square30, include_self = self,
                             transform = "standardised", complete = complete))[parts],
        unclass(local_curves(p$x, p$y, p$type, c(0, 1.5, 3, 6), weights = w,
                             window = square30, include_self = self,
                             transform = "standardised", complete = complete))[parts],
        info = paste(self, complete))
    }
  }
})

test_that("membership matrices become compressed rows of their nonzero entries", {
  m <- rbind(c(0.25, 0, 0.75), c(0, 0, 0), c(0, 1, 0), c(0.5, 0.5, 0))
  x <- c(0, 1, 0, 1)
  y <- c(0, 0, 1, 1)
  breaks <- c(0, 1, 1.5)
  res <- local_curves(x, y, m, breaks, area = 4, include_self = TRUE,
                      complete = FALSE)
  direct <- tarnWeave:::localCurvesWeightedR(
    x, y, c(0L, 2L, 2L, 3L, 5L), c(1L, 3L, 2L, 1L, 2L), c(0.25, 0.75, 1, 0.5, 0.5),
    3L, breaks, breaks[-1], rep(1, 4), colSums(m) / 4, matrix(1, 4, 2), TRUE, TRUE)
  expect_identical(unname(res$value), direct$value)
  expect_identical(dimnames(res$value)[[2]], c("1", "2", "3"))
  expect_error(local_curves(x, y, m[1:3, ], breaks, area = 4),
               "one row per point (4), not 3", fixed = TRUE)
})

test_that("the edge correction divides window areas by the disc polygon's", {
  p <- pattern()
  breaks <- c(0, 2, 5)
  res <- local_curves(p$x, p$y, p$type, breaks, window = square30, n_segments = 16L)
  factor <- unname(disc_window_share(p$x, p$y, breaks[-1], square30, 16L))
  parts <- c("value", "point_used", "bin_used", "label_used", "area", "label_rate")
  expect_identical(unclass(res)[parts],
                   unclass(local_curves(p$x, p$y, p$type, breaks, area = 900,
                                        area_factor = factor))[parts])
  expect_identical(res$edge_correction, "share")
  own <- 8 * breaks[-1]^2 * sin(2 * pi / 16)
  expect_equal(factor,
               cbind(disc_window_area(p$x, p$y, 2, square30, 16L) / own[1],
                     disc_window_area(p$x, p$y, 5, square30, 16L) / own[2]),
               tolerance = 1e-12)
  # Points in the middle see the whole disc polygon, those on the edge half.
  middle <- p$x >= 5 & p$x <= 25 & p$y >= 5 & p$y <= 25
  expect_equal(factor[middle, ], matrix(1, sum(middle), 2))
  edge <- p$x == 0 & p$y >= 5 & p$y <= 25
  expect_equal(factor[edge, ], matrix(0.5, sum(edge), 2))
})

test_that("local_curves() says what is missing", {
  p <- pattern()
  cases <- data.frame(
    message = c("give 'label_rate', 'area' or 'window'",
                "'edge_correction' needs a 'window'",
                "give either 'area_factor' or edge_correction = TRUE, not both",
                "'labels' must be a factor, character, whole numbers or a membership matrix"),
    stringsAsFactors = FALSE)
  cases$args <- list(
    list(),
    list(area = 900, edge_correction = TRUE),
    list(window = square30, area_factor = 2),
    list(labels = p$x + 0.5, area = 900))
  for (i in seq_len(nrow(cases))) {
    args <- modifyList(list(x = p$x, y = p$y, labels = p$type, breaks = c(0, 2)),
                       cases$args[[i]])
    expect_error(do.call(local_curves, args), cases$message[i], fixed = TRUE)
  }
})

test_that("the half-disc correction applies in every bin, also without new pairs", {
  # One point on the bottom edge, a B neighbour at 0.5, four B points far
  # away; three C points far away make pairs in bins 2 and 3.
  x <- c(50, 50, 20, 80, 50, 30, 20, 21.5, 20)
  y <- c(0, 0.5, 50, 50, 80, 70, 20, 20, 22.5)
  type <- factor(c("A", "B", "B", "B", "B", "B", "C", "C", "C"))
  square <- list(x = c(0, 100, 100, 0), y = c(0, 0, 100, 100))
  res <- local_curves(x, y, type, breaks = 0:3, window = square)
  expect_equal(round(unname(res$value[1, "B", ]), 4), c(0.9720, 0.9440, 0.9159))
  # The sparse values drop the factor where a bin received nothing.
  sparse <- local_curves(x, y, type, breaks = 0:3, window = square,
                         complete = FALSE)
  expect_equal(round(unname(sparse$value[1, "B", ]), 4), c(0.9720, 0.9207, 0.8811))
})

test_that("complete values: isolated points and empty bins get real counts", {
  # Point 3 has no neighbour within 2; nothing falls into the middle bin.
  x <- c(0, 0.5, 10)
  y <- c(0, 0, 0)
  labels <- c(1L, 2L, 1L)
  breaks <- c(0, 1, 1.5, 2)
  rate <- c(2, 1) / 100
  expected <- outer(rate, pi * breaks[-1]^2)  # labels x bins
  cases <- data.frame(transform = c("count", "sqrt_difference", "standardised",
                                    "L_minus_r"), stringsAsFactors = FALSE)
  observed <- array(0, c(3, 2, 3))
  observed[1, 2, ] <- 1
  observed[2, 1, ] <- 1
  formulas <- list(
    count = function(o, e, r, k) o,
    sqrt_difference = function(o, e, r, k) sqrt(o) - sqrt(e),
    standardised = function(o, e, r, k) (o - e) / sqrt(e),
    L_minus_r = function(o, e, r, k) sqrt(o / (pi * rate[k])) - r)
  for (tr in cases$transform) {
    res <- local_curves(x, y, labels, breaks, label_rate = rate, transform = tr)
    want <- observed
    for (k in 1:2) for (m in 1:3) {
      want[, k, m] <- formulas[[tr]](observed[, k, m], expected[k, m],
                                     breaks[m + 1], k)
    }
    expect_false(anyNA(res$value), label = tr)
    expect_equal(unname(res$value), want, tolerance = 1e-14, info = tr)
    expect_identical(unname(res$point_used), c(TRUE, TRUE, FALSE))
    expect_identical(unname(res$bin_used), c(TRUE, FALSE, FALSE))
  }
  # The sparse values leave all that NA.
  sparse <- local_curves(x, y, labels, breaks, label_rate = rate, complete = FALSE)
  expect_true(all(is.na(sparse$value[3, , ])))
  expect_true(all(is.na(sparse$value[, , 2])))
})

test_that("count is a brute-force count of weighted neighbours", {
  p <- pattern()
  w <- round(runif(nrow(p), 0.5, 2), 2)
  breaks <- c(0, 1, 2.5, 5)
  d <- as.matrix(dist(cbind(p$x, p$y)))
  for (self in c(FALSE, TRUE)) {
    res <- local_curves(p$x, p$y, p$type, breaks, weights = w, area = 900,
                        transform = "count", include_self = self)
    dd <- d
    if (!self) diag(dd) <- Inf
    for (m in 1:3) {
      near <- (dd <= breaks[m + 1]) * rep(w, each = nrow(p))
      want <- vapply(levels(p$type), function(k) rowSums(near[, p$type == k]),
                     numeric(nrow(p)))
      expect_equal(unname(res$value[, , m]), unname(want), tolerance = 1e-12,
                   info = paste(self, m))
    }
  }
})

test_that("the default rate sums the weights of each label", {
  p <- pattern()
  w <- runif(nrow(p), 0.5, 2)
  breaks <- c(0, 2, 4)
  got <- local_curves(p$x, p$y, p$type, breaks, weights = w, area = 900)
  rate <- as.vector(tapply(w, p$type, sum)) / 900
  expect_identical(got$value, local_curves(p$x, p$y, p$type, breaks, weights = w,
                                           label_rate = rate)$value)
  member <- cbind(b = 0.5, a = as.numeric(p$type == "a"))
  got <- local_curves(p$x, p$y, member, breaks, weights = w, area = 900)
  expect_identical(got$value,
                   local_curves(p$x, p$y, member, breaks, weights = w,
                                label_rate = colSums(member * w) / 900)$value)
})

test_that("a bin of radius 0 keeps the factor 1 under the edge correction", {
  x <- c(0, 0.5, 15)
  y <- c(15, 15, 15)
  plain <- local_curves(x, y, c(1L, 1L, 1L), c(0, 1, 2), radii = c(0, 2),
                        area = 900, area_factor = 1, transform = "standardised")
  edge <- local_curves(x, y, c(1L, 1L, 1L), c(0, 1, 2), radii = c(0, 2),
                       window = square30, transform = "standardised")
  # Expected 0 in the first bin: a count over it is infinite, and a share
  # of 0 / 0 in its place would make it NA.
  expect_identical(unname(edge$value[, 1, 1]), c(Inf, Inf, NA))
  expect_identical(unname(plain$value[, 1, 1]), c(Inf, Inf, NA))
})

test_that("transform, complete and the deprecated sqrt_difference", {
  p <- pattern()
  base <- list(x = p$x, y = p$y, labels = p$type, breaks = c(0, 2, 4), area = 900)
  call <- function(...) do.call(local_curves, utils::modifyList(base, list(...)))
  expect_identical(call()$value, call(transform = "sqrt_difference")$value)
  expect_warning(old <- call(sqrt_difference = FALSE), "deprecated")
  expect_identical(old$value, call(transform = "standardised")$value)
  expect_identical(old$transform, "standardised")
  expect_error(call(transform = "sqrt_difference", sqrt_difference = TRUE),
               "not both")
  for (tr in c("L_minus_r", "count")) {
    expect_error(call(transform = tr, complete = FALSE),
                 paste0("transform = \"", tr, "\" needs complete = TRUE"),
                 fixed = TRUE)
  }
  res <- call(transform = "count")
  expect_s3_class(res, "local_curves")
  expect_identical(res$own_label, p$type)
  expect_identical(res$breaks, c(0, 2, 4))
  expect_identical(res$complete, TRUE)
})

test_that("local_curves() rejects bad arguments under the names typed", {
  p <- pattern()[1:5, ]
  cases <- data.frame(
    message = c(
      "'y' must have the same length as 'x' (5), not 4",
      "'labels' must have the same length as 'x' (5), not 6",
      "'weights' must have the same length as 'x' (5), not 6",
      "'labels' must not be NA: element 2 is NA",
      "'breaks' must be strictly increasing: element 3 (2) does not exceed element 2 (2)",
      "'breaks' must hold finite, non-negative numbers: element 1 is -1",
      "'breaks' must hold finite, non-negative numbers: element 3 is Inf",
      "'breaks' must hold at least two numbers, not 5",
      "'radii' must have 2 values (one per bin), not 3",
      "'radii' must hold finite, non-negative numbers: element 2 is NA",
      "'label_rate' must have 3 values (one per label), not 2",
      "'n_segments' must be a whole number from 3 to 65536, not 2.7",
      "'include_self' must be TRUE or FALSE, not NA",
      "'complete' must be TRUE or FALSE, not NA",
      "'edge_correction' must be TRUE or FALSE, not NA",
      "'transform' must be one of \"sqrt_difference\", \"standardised\", \"L_minus_r\", \"count\", not \"sqrt\"",
      "'area_factor' must be a 5 x 2 matrix (points x bins), not 5 x 3",
      "'area' must be a finite, positive number, not 0",
      "'n_labels' must be a whole number from 0 to 65536, not 1.5",
      "'labels' must lie in 1..n_labels = 2: element 1 is 3",
      "'labels' as a membership matrix must have one column per label (2), not 3",
      "'image' must have the same length as 'x' (5), not 2"),
    stringsAsFactors = FALSE)
  cases$change <- list(
    list(y = p$y[-1]),
    list(labels = factor(c(as.character(p$type), "a"))),
    list(weights = rep(1, 6)),
    list(labels = factor(c("a", NA, "b", "a", "c"))),
    list(breaks = c(0, 2, 2)),
    list(breaks = c(-1, 2, 3)),
    list(breaks = c(0, 2, Inf)),
    list(breaks = 5),
    list(radii = c(1, 2, 3)),
    list(radii = c(1, NA)),
    list(label_rate = c(1, 1)),
    list(n_segments = 2.7),
    list(include_self = NA),
    list(complete = NA),
    list(edge_correction = NA),
    list(transform = "sqrt"),
    list(area_factor = matrix(1, 5, 3)),
    list(area = 0),
    list(n_labels = 1.5),
    list(labels = c(3L, 1L, 1L, 2L, 2L), n_labels = 2L),
    list(labels = matrix(1, 5, 3), n_labels = 2L),
    list(image = 1:2))
  base <- list(x = p$x, y = p$y, labels = p$type, breaks = c(0, 2, 4), area = 900)
  for (i in seq_len(nrow(cases))) {
    args <- base
    args[names(cases$change[[i]])] <- cases$change[[i]]
    cnd <- tryCatch(do.call(local_curves, args), error = function(e) e)
    expect_s3_class(cnd, "error")
    msg <- conditionMessage(cnd)
    expect_identical(msg, cases$message[i], info = cases$message[i])
    # Never an internal name or a conversion message.
    expect_false(grepl("pointWeight|labelRate|areaFactor|nSegments|Not compatible|Expecting a single",
                       msg))
  }
})

test_that("bin and radius names are the edges without padding", {
  res <- local_curves(c(0, 1, 3), c(0, 0, 0), factor(c("a", "b", "a")),
                      breaks = c(0, 0.5, 5, 12.25), area = 100)
  expect_identical(dimnames(res$value)[[3]], c("0.5", "5", "12.25"))
  sq <- list(x = c(0, 10, 10, 0), y = c(0, 0, 10, 10))
  expect_identical(colnames(disc_window_share(5, 5, c(1, 10), sq)), c("1", "10"))
})

test_that("some neighbour labels give the full call's columns, to the bit", {
  w <- pattern_windows()$holed
  p <- labelled_pattern(w, 600, seed = 4)
  set.seed(5)
  weights <- runif(600, 0.2, 3)
  image <- rep(c("A", "B"), c(350, 250))
  members <- cbind(a = runif(600), b = runif(600), c = runif(600))
  cases <- list(
    list(labels = p$labels, neighbours = c("c", "a"), complete = TRUE),
    list(labels = p$labels, neighbours = 2, complete = FALSE),
    list(labels = members, neighbours = "b", complete = TRUE))
  for (case in cases) for (cohort in c(FALSE, TRUE)) {
    call <- function(neighbours, summary = FALSE) {
      local_curves(p$x, p$y, case$labels, breaks = c(0, 0.05, 0.1, 0.2),
                   weights = weights, window = w, complete = case$complete,
                   include_self = case$complete, summary = summary,
                   image = if (cohort) image, neighbours = neighbours)
    }
    full <- call(NULL)
    some <- call(case$neighbours)
    kept <- sort(tarnWeave:::match_label_choice(case$neighbours,
                                                dimnames(full$value)[[2]], "x"))
    info <- paste(paste(case$neighbours, collapse = ","), cohort)
    expect_identical(some$value, full$value[, kept, , drop = FALSE], info = info)
    expect_identical(some$label_used, full$label_used[kept], info = info)
    expect_identical(some$point_used, full$point_used, info = info)
    if (cohort) {
      expect_identical(some$label_rate, full$label_rate[, kept, drop = FALSE])
      expect_identical(call(case$neighbours, summary = TRUE),
                       summary(some, by = "image"), info = info)
    }
  }
  err <- expect_error(local_curves(p$x, p$y, p$labels, breaks = c(0, 0.1),
                                   window = w, neighbours = c("a", "z")),
                      class = "tarnWeave_error_value")
  expect_identical(err$arg, "neighbours")
  expect_output(print(some), "labels: b")
})
