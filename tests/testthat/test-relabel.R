# Random labelling tests: the relabellings are those their permutations
# give through local_curves(), p-values are calibrated under random labels,
# strata and fixed labels hold, the plan does not matter, and bad input is
# refused by argument.

relabel_pattern <- function(n, seed, n_labels = 3) {
  set.seed(seed)
  data.frame(x = runif(n, 0, 100), y = runif(n, 0, 100),
             type = factor(sample(letters[seq_len(n_labels)], n, TRUE)),
             zone = factor(sample(c("in", "out"), n, TRUE)),
             slide = sample(c("s1", "s2"), n, TRUE),
             w = runif(n, 0.5, 2))
}

square <- list(x = c(0, 100, 100, 0), y = c(0, 0, 100, 100))
# A window that leaves a few points out.
notch <- list(x = c(0, 100, 100, 60, 60, 0), y = c(0, 0, 100, 100, 90, 90))

# The summary means and the per-point comparisons that the kept permutations
# give through local_curves().
literal_relabellings <- function(cells, labels, test, args, ks) {
  lc <- function(lab) do.call(local_curves, c(list(cells$x, cells$y, lab), args))
  observed <- suppressWarnings(lc(labels))
  at_least <- at_most <- 0
  worst <- 0
  for (k in seq_len(test$nsim)) {
    perm <- test$permutations[, k]
    lab <- if (is.matrix(labels)) labels[perm, , drop = FALSE] else labels[perm]
    curves <- suppressWarnings(lc(lab))
    v <- curves$value
    o <- observed$value
    at_least <- at_least + (!is.na(v) & !is.na(o) & v >= o)
    at_most <- at_most + (!is.na(v) & !is.na(o) & v <= o)
    if (k %in% ks) {
      by <- if (is.null(cells$slide) || is.null(args$image)) "own_label" else "image"
      mean <- summary(curves, by = by)$mean
      null <- as.vector(if (by == "image") test$null[k, , , , ] else
        test$null[k, , , , drop = FALSE])
      mean <- as.vector(mean)
      scale <- max(abs(mean), na.rm = TRUE)
      expect_identical(is.na(null), is.na(mean))
      worst <- max(worst, abs(null - mean) / scale, na.rm = TRUE)
    }
  }
  list(worst = worst, at_least = at_least, at_most = at_most, observed = observed)
}

# Each label's intensity at each point, varying across the square and
# from label to label, so that a neighbour's contribution depends on both
# its location and the label it takes.
relabel_intensity <- function(cells) {
  lambda <- cbind(a = 0.004 + cells$x / 2e4, b = 0.01 - cells$y / 2e4,
                  c = 0.002 + (cells$x + cells$y) / 4e4)
  lambda * (1 + 0.3 * sin(seq_len(nrow(cells))))
}

test_that("the kept permutations give the null values through local_curves()", {
  cells <- relabel_pattern(150, 1)
  members <- cbind(a = as.numeric(cells$type == "a"), b = cells$w / 2, c = 0.25)
  lambda <- relabel_intensity(cells)
  cases <- list(
    list(name = "roots, edge corrected", labels = cells$type,
         args = list(breaks = c(0, 5, 10, 15), window = square)),
    list(name = "counts, points outside", labels = cells$type,
         args = list(breaks = c(0, 6, 12), window = notch, transform = "count")),
    list(name = "standardised, edge corrected (point by point)", labels = cells$type,
         args = list(breaks = c(0, 8, 16), window = square, transform = "standardised")),
    list(name = "L - r without a window", labels = cells$type,
         args = list(breaks = c(0, 8, 16), area = 1e4, transform = "L_minus_r")),
    # Expected values too large for whole counts to order them: the values
    # themselves are compared.
    list(name = "roots, rates given far above the counts", labels = cells$type,
         args = list(breaks = c(0, 5, 10), window = square,
                     label_rate = c(a = 1e10, b = 2e10, c = 1e10))),
    list(name = "weights move the rates", labels = cells$type,
         args = list(breaks = c(0, 8, 16), window = square, weights = cells$w)),
    list(name = "memberships with the self term", labels = members,
         args = list(breaks = c(0, 8, 16), window = square, include_self = TRUE)),
    list(name = "images", labels = cells$type,
         args = list(breaks = c(0, 8, 16), window = square, image = cells$slide)),
    list(name = "intensity, edge corrected", labels = cells$type,
         args = list(breaks = c(0, 5, 10, 15), window = square,
                     intensity = lambda[, 3:1])),
    list(name = "intensity, weights, standardised, points outside",
         labels = cells$type,
         args = list(breaks = c(0, 8, 16), window = notch, weights = cells$w,
                     transform = "standardised", intensity = unname(lambda))),
    list(name = "intensity, counts, strata and a fixed label",
         labels = cells$type,
         args = list(breaks = c(0, 6, 12), window = square, transform = "count",
                     intensity = lambda),
         test = list(strata = cells$zone, fixed = "c")),
    list(name = "intensity, memberships with the self term", labels = members,
         args = list(breaks = c(0, 8, 16), window = square, include_self = TRUE,
                     weights = cells$w, intensity = lambda)),
    list(name = "intensity, images", labels = cells$type,
         args = list(breaks = c(0, 8, 16), window = square, image = cells$slide,
                     intensity = lambda)))
  if (requireNamespace("spatstat.explore", quietly = TRUE)) {
    # Estimated from the observed labels, NA outside the window.
    estimate <- suppressWarnings(intensity_at_points(cells$x, cells$y, cells$type,
                                                     sigma = 20, window = notch))
    cases <- c(cases, list(list(
      name = "intensity_at_points(), points outside", labels = cells$type,
      args = list(breaks = c(0, 8, 16), window = notch, intensity = estimate))))
  }
  for (case in cases) {
    set.seed(11)
    test <- suppressWarnings(do.call(relabel_test, c(
      list(cells$x, cells$y, case$labels), case$args, case$test,
      list(nsim = 7, per_point = TRUE, keep_permutations = TRUE,
           alternative = "greater"))))
    lit <- literal_relabellings(cells, case$labels, test, case$args, 1:3)
    expect_lt(lit$worst, 1e-12, label = case$name)
    expected <- (1 + lit$at_least) / (test$nsim + 1)
    expected[is.na(lit$observed$value)] <- NA
    expect_identical(unname(test$point_p), unname(expected), info = case$name)
    by <- if (is.null(case$args$image)) "own_label" else "image"
    mean <- summary(lit$observed, by = by)$mean
    expect_identical(dimnames(test$observed), dimnames(mean), info = case$name)
    expect_lt(max(abs(test$observed - mean) / max(abs(mean), na.rm = TRUE),
                  na.rm = TRUE), 1e-12, label = case$name)
    expect_identical(test$intensity, !is.null(case$args$intensity))
  }
})

test_that("blocks of relabellings give what one literal loop gives", {
  # 130 relabellings take two blocks; both sides of every per-point p-value.
  cells <- relabel_pattern(80, 2)
  args <- list(breaks = c(0, 10, 20), window = square)
  set.seed(3)
  test <- relabel_test(cells$x, cells$y, cells$type, breaks = args$breaks,
                       window = square, nsim = 130, per_point = TRUE,
                       keep_permutations = TRUE)
  lit <- literal_relabellings(cells, cells$type, test, args, c(1, 129, 130))
  expect_lt(lit$worst, 1e-12)
  side <- sign(lit$at_most - lit$at_least)
  two <- pmin(1, 2 * (1 + pmin(lit$at_least, lit$at_most)) / 131)
  expect_identical(as.vector(test$point_p), as.vector(two))
  expect_identical(as.vector(test$point_side), as.integer(side))
  # The statistics' p-values follow from the kept null values.
  obs <- test$observed
  ge <- apply(test$null >= rep(obs, each = 130), 2:4, sum)
  le <- apply(test$null <= rep(obs, each = 130), 2:4, sum)
  expect_identical(as.vector(test$p_value), pmin(1, 2 * (1 + pmin(c(ge), c(le))) / 131))
  # Envelopes: the 3rd smallest and largest of 130 (level 0.95, two-sided);
  # the global band from the 6th largest studentised maximum of the
  # relabellings, every curve (the observed one too) studentised by the
  # mean and sd of all 131.
  expect_identical(test$lower, apply(test$null, 2:4, function(v) sort(v)[3]))
  expect_identical(test$upper, apply(test$null, 2:4, function(v) sort(v, TRUE)[3]))
  curves <- array(c(rbind(as.vector(obs), matrix(test$null, 130))), c(131, dim(obs)))
  mu <- apply(curves, 2:4, mean)
  sd <- apply(curves, 2:4, sd)
  score <- function(v) apply(abs(v - mu) / sd, 1:2, max)
  null_max <- apply(test$null, 1, score)
  u <- apply(null_max, 1, function(v) sort(v, TRUE)[6])
  expect_equal(as.vector(test$global_upper), as.vector(mu + rep(u, 2) * sd))
  expect_equal(as.vector(test$global_p),
               (1 + rowSums(null_max >= as.vector(score(obs)))) / 131)
})

test_that("a large image with points outside gives what local_curves() gives", {
  # 70000 points, a few thousand outside the window and more with factors
  # below 1, more than one tile of the per-point counts by far.
  set.seed(14)
  n <- 70000
  cells <- data.frame(x = runif(n, 0, 100), y = runif(n, 0, 100),
                      type = factor(sample(c("a", "b"), n, TRUE)))
  args <- list(breaks = c(0, 0.5, 1), window = notch)
  set.seed(15)
  test <- suppressWarnings(relabel_test(cells$x, cells$y, cells$type,
                                        breaks = args$breaks, window = notch,
                                        nsim = 2, per_point = TRUE,
                                        keep_permutations = TRUE,
                                        alternative = "less"))
  lit <- literal_relabellings(cells, cells$type, test, args, 1:2)
  expect_lt(lit$worst, 1e-12)
  expected <- (1 + lit$at_most) / 3
  expected[is.na(lit$observed$value)] <- NA
  expect_identical(as.vector(test$point_p), as.vector(expected))
  expect_identical(test$n_outside, sum(cells$x < 60 & cells$y > 90))
})

test_that("p-values are close to uniform under random labelling", {
  # 300 small images with labels dealt at random: the share of p-values at
  # most 0.1 and 0.5 stays within binomial error (ties only make them larger).
  set.seed(4)
  k <- 300
  n <- 40
  cells <- data.frame(x = runif(k * n), y = runif(k * n),
                      type = factor(sample(c("a", "b"), k * n, TRUE)),
                      slide = rep(sprintf("i%03d", seq_len(k)), each = n))
  test <- relabel_test(cells$x, cells$y, cells$type, breaks = c(0, 0.15, 0.3),
                       nsim = 39, image = cells$slide, area = 1,
                       alternative = "greater")
  p <- test$p_value[, "a", "b", "0.3"]
  global <- test$global_p[, "a", "b"]
  for (v in list(p, global)) {
    expect_gt(mean(v <= 0.1), 0.1 - 3 * sqrt(0.09 / k) - 0.03)
    expect_lt(mean(v <= 0.1), 0.1 + 3 * sqrt(0.09 / k))
    expect_lt(abs(mean(v <= 0.5) - 0.5), 3 * sqrt(0.25 / k) + 0.03)
  }
})

test_that("segregated labels get the smallest possible p-values", {
  set.seed(5)
  cells <- data.frame(x = c(runif(60, 0, 30), runif(60, 70, 100)),
                      y = runif(120, 0, 100),
                      type = factor(rep(c("a", "b"), each = 60)))
  # Two-sided, a pointwise p-value doubles the smaller side; the global one
  # scores absolute deviations, so its smallest is 1 / (nsim + 1) too.
  cases <- data.frame(alternative = c("greater", "less", "two.sided"),
                      own = c("a", "a", "b"), label = c("a", "b", "a"),
                      smallest = c(1, 1, 2) / 40, global = 1 / 40)
  for (i in seq_len(nrow(cases))) {
    test <- relabel_test(cells$x, cells$y, cells$type, breaks = c(0, 10, 20),
                         window = square, nsim = 39,
                         alternative = cases$alternative[i])
    expect_identical(unname(test$p_value[cases$own[i], cases$label[i], ]),
                     rep(cases$smallest[i], 2))
    expect_identical(unname(test$global_p[cases$own[i], cases$label[i]]),
                     cases$global[i])
  }
})

test_that("strata and fixed labels keep what they promise", {
  cells <- relabel_pattern(200, 6)
  set.seed(7)
  expect_warning(
    test <- relabel_test(cells, labels = "type", breaks = c(0, 10),
                         window = notch, nsim = 20, level = 0.9, strata = "zone", fixed = "a",
                         image = "slide", keep_permutations = TRUE),
    class = "tarnWeave_warning_outside")
  perm <- test$permutations
  fixed <- cells$type == "a"
  inside <- !(cells$x < 60 & cells$y > 90)
  for (k in seq_len(ncol(perm))) {
    expect_identical(cells$zone[perm[, k]], cells$zone)
    expect_identical(cells$slide[perm[, k]], cells$slide)
    expect_identical(perm[fixed | !inside, k], which(fixed | !inside))
    expect_setequal(perm[!fixed & inside, k], which(!fixed & inside))
  }
  expect_gt(mean(perm[!fixed & inside, ] != which(!fixed & inside)), 0.5)
})

test_that("labels without points take no part", {
  cells <- relabel_pattern(120, 17)
  wide <- factor(cells$type, levels = c("a", "none", "b", "c", "empty"))
  run <- function(labels) {
    set.seed(18)
    relabel_test(cells$x, cells$y, labels, breaks = c(0, 10, 20), window = square,
                 nsim = 9, per_point = TRUE, keep_permutations = TRUE,
                 level = 0.8)
  }
  narrow <- run(cells$type)
  padded <- run(wide)
  for (field in c("observed", "p_value", "global_p", "null", "permutations")) {
    expect_identical(padded[[field]], narrow[[field]], info = field)
  }
  expect_identical(unname(padded$point_p[, c(1, 3, 4), ]), unname(narrow$point_p))
  expect_true(all(is.na(padded$point_p[, c("none", "empty"), ])))
})

test_that("an image with no point inside its window is refused, not a crash", {
  cells <- relabel_pattern(60, 23)
  away <- cells$x + 200
  cases <- list(
    list(name = "every point outside", x = away, image = NULL),
    list(name = "one image empty", x = ifelse(cells$slide == "s1", away, cells$x),
         image = cells$slide),
    list(name = "memberships, every point outside", x = away, image = NULL,
         members = TRUE))
  for (case in cases) {
    labels <- if (isTRUE(case$members)) {
      m <- matrix(runif(3 * nrow(cells)), ncol = 3, dimnames = list(NULL, c("a", "b", "c")))
      m / rowSums(m)
    } else cells$type
    set.seed(24)
    expect_error(relabel_test(case$x, cells$y, labels, c(0, 10, 20),
                              window = square, image = case$image,
                              nsim = 9, per_point = TRUE),
                 if (is.null(case$image)) "no point lies inside" else
                   "of image 's1'", class = "tarnWeave_error_window",
                 info = case$name)
  }
})

test_that("the result does not depend on the plan", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  cells <- relabel_pattern(300, 8)
  run <- function() {
    set.seed(9)
    test <- relabel_test(cells, labels = "type", breaks = c(0, 10, 20),
                         window = square, nsim = 300, image = "slide",
                         per_point = TRUE, keep_permutations = TRUE)
    list(test = test, seed = .Random.seed)
  }
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  future::plan("sequential")
  one <- run()
  future::plan("multisession", workers = 2)
  two <- run()
  expect_identical(two$test, one$test)
  expect_identical(two$seed, one$seed)
})

test_that("bad input is refused, naming the argument", {
  cells <- relabel_pattern(50, 10)
  cells$type[1] <- "a"
  lonely <- ifelse(seq_len(50) == 1, "alone", "rest")
  members <- cbind(a = runif(50), b = runif(50))
  cases <- list(
    list(args = list(nsim = 0), arg = "nsim"),
    list(args = list(nsim = NA), arg = "nsim"),
    list(args = list(nsim = 2.5), arg = "nsim"),
    list(args = list(strata = lonely), arg = "strata"),
    list(args = list(strata = c("a", NA)[c(1, rep(1, 49))]), arg = "strata"),
    list(args = list(fixed = "z"), arg = "fixed"),
    list(args = list(fixed = c("a", "b", "c")), arg = "fixed"),
    list(args = list(level = 1), arg = "level"),
    list(args = list(alternative = "both"), arg = "alternative"),
    list(args = list(per_point = NA), arg = "per_point"),
    list(args = list(breaks = 5), arg = "breaks"),
    list(args = list(labels = members, fixed = "a"), arg = "fixed"))
  cases[[5]]$args$strata[2] <- NA
  for (case in cases) {
    args <- utils::modifyList(list(x = cells$x, y = cells$y, labels = cells$type,
                                   breaks = c(0, 10), window = square, nsim = 9),
                              case$args)
    err <- tryCatch(do.call(relabel_test, args), error = identity)
    expect_s3_class(err, "tarnWeave_error")
    expect_identical(err$arg, case$arg, info = case$arg)
  }
})

test_that("the relabelling routine refuses pair flags it would misread", {
  ok <- list(x = c(0, 1, 2), y = c(0, 0, 1), labels = c(1L, 2L, 1L),
             memberStart = integer(0), memberLabel = integer(0),
             memberWeight = numeric(0), nLabels = 2L, breaks = c(0, 1.5),
             radii = 1.5, pointWeight = numeric(0), intensity = matrix(0, 0, 0),
             labelRate = c(1, 1), ratesFromTotals = FALSE, area = 1,
             factorRow = integer(0), factorValue = matrix(0, 0, 1),
             transform = "sqrt_difference", includeSelf = FALSE,
             stratum = c(1L, 1L, 1L), nPerm = 3L, seed = c(1, 2), image = 0,
             block = 0, perPoint = FALSE, keepPermutations = FALSE,
             pairWanted = c(TRUE, FALSE, FALSE, FALSE))
  call <- function(args) do.call(tarnWeave:::relabelBlockR, unname(args))
  # Own label 1 towards label 1 alone: its statistic and nothing else.
  got <- call(ok)
  expect_identical(is.na(got$observed), c(FALSE, TRUE, TRUE, TRUE))
  expect_identical(got$columns, 1L)
  expect_identical(dim(got$null), c(3L, 1L))
  cases <- list(
    list(list(pairWanted = c(TRUE, FALSE)), "'pairWanted' must be empty or hold"),
    list(list(pairWanted = c(TRUE, NA, FALSE, FALSE)), "must not hold NA"),
    list(list(labels = integer(0), memberStart = c(0L, 1L, 2L, 3L),
              memberLabel = c(1L, 2L, 1L), memberWeight = c(1, 1, 1)),
         "'pairWanted' needs one label per point"))
  for (case in cases) {
    expect_error(call(utils::modifyList(ok, case[[1]])), case[[2]],
                 fixed = TRUE, info = case[[2]])
  }
})

test_that("bad intensities get the errors of local_curves()", {
  cells <- relabel_pattern(60, 19)
  n <- nrow(cells)
  good <- relabel_intensity(cells)
  own <- cbind(seq_len(n), as.integer(cells$type))
  zero_own <- replace(good, own[4, , drop = FALSE], 0)
  na_inside <- replace(good, own[6, , drop = FALSE], NA)
  cases <- list(
    list(intensity = 10),
    list(intensity = good[-1, ]),
    list(intensity = replace(good, 5, -1)),
    list(intensity = `colnames<-`(good, c("a", "b", "x"))),
    list(intensity = zero_own),
    list(intensity = na_inside),
    list(intensity = good, label_rate = c(1, 1, 1)))
  base <- list(x = cells$x, y = cells$y, labels = cells$type,
               breaks = c(0, 10), window = square)
  for (case in cases) {
    args <- utils::modifyList(base, case)
    want <- tryCatch(do.call(local_curves, args), error = identity)
    got <- tryCatch(do.call(relabel_test, c(args, nsim = 3)), error = identity)
    expect_s3_class(want, "tarnWeave_error")
    expect_identical(class(got), class(want))
    expect_identical(conditionMessage(got), conditionMessage(want))
    expect_identical(got$arg, want$arg)
  }
})

test_that("an intensity is needed for every label a relabelling can give", {
  # Point 4 of label "a" has no intensity for "b": local_curves() does not
  # divide by it, a relabelling may. Kept in place by `fixed`, it never
  # takes "b"; point 5, outside the window, takes no label at all.
  cells <- relabel_pattern(60, 19)
  cells$type[4] <- "a"
  cells[4, c("x", "y")] <- c(50, 50)
  cells[5, c("x", "y")] <- c(10, 95)
  lambda <- relabel_intensity(cells)
  lambda[4, "b"] <- 0
  lambda[5, ] <- NA
  members <- cbind(a = as.numeric(cells$type == "a"),
                   b = ifelse(seq_len(nrow(cells)) == 4, 0, 0.5))
  cases <- list(
    list(labels = cells$type, intensity = lambda, test = list(), refused = TRUE),
    list(labels = cells$type, intensity = lambda, test = list(fixed = "a"),
         refused = FALSE),
    list(labels = members, intensity = lambda[, 1:2], test = list(),
         refused = TRUE))
  for (case in cases) {
    args <- list(cells$x, cells$y, case$labels, breaks = c(0, 10),
                 window = notch, intensity = case$intensity)
    expect_s3_class(suppressWarnings(do.call(local_curves, args)), "local_curves")
    got <- tryCatch(suppressWarnings(do.call(relabel_test, c(args, case$test,
                                                             nsim = 3))),
                    error = identity)
    if (case$refused) {
      expect_s3_class(got, "tarnWeave_error")
      expect_identical(got$arg, "intensity")
      expect_match(conditionMessage(got), "point 4 and label \"b\" is 0")
    } else {
      expect_s3_class(got, "relabel_test")
    }
  }
})

test_that("print, summary, data frame and plots take the test", {
  cells <- relabel_pattern(120, 12)
  set.seed(13)
  test <- relabel_test(cells, labels = "type", breaks = c(0, 10, 20),
                       window = square, nsim = 19, per_point = TRUE,
                       level = 0.9)
  expect_output(print(test), "19 relabellings")
  s <- summary(test)
  expect_identical(nrow(s), 9L)
  expect_true(all(s$side %in% c("above", "below", "within")))
  d <- as.data.frame(test)
  expect_identical(nrow(d), 3L * 3L * 2L)
  expect_identical(d$observed, as.vector(test$observed))
  expect_identical(d$global_p, rep(as.vector(test$global_p), 2))
  path <- tempfile(fileext = ".pdf")
  grDevices::pdf(path)
  on.exit({
    grDevices::dev.off()
    unlink(path)
  })
  expect_silent(plot(test, main = "x", ylim = c(-2, 2), lty = 3))
  expect_silent(plot(test, map = 20, labels = "b", cex = 0.3, main = "map"))
  err <- tryCatch(plot(relabel_test(cells, labels = "type", breaks = c(0, 10),
                                    window = square, nsim = 9, level = 0.8),
                       map = 10),
                  error = identity)
  expect_identical(err$arg, "map")
})

test_that("an interrupt stops a long relabelling and R carries on", {
  # 2e5 points and 999 relabellings: tens of seconds without a check.
  setup <- paste(
    "set.seed(1); n <- 2e5; x <- runif(n); y <- runif(n)",
    "lab <- factor(sample(c('a', 'b', 'c'), n, TRUE)); b <- c(0, 0.005, 0.01)",
    sep = "\n")
  calls <- c(
    means = "relabel_test(x, y, lab, b, nsim = 999, area = 1)",
    per_point = "relabel_test(x, y, lab, b, nsim = 999, area = 1, per_point = TRUE)",
    point_by_point = paste0("relabel_test(x, y, lab, b, nsim = 999, area = 1, ",
                            "weights = runif(n))"))
  for (name in names(calls)) {
    res <- interrupt_after(calls[[name]], seconds = 1, setup_text = setup,
                           timeout = 60)
    info <- paste(c(name, res$output), collapse = "\n")
    expect_true(res$interrupted, info = info)
    expect_lt(res$stop_after, 2, label = paste(name, "seconds to stop"))
    expect_true(res$carried_on, info = info)
  }
})
