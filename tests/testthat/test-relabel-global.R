# Global tests of random labelling: the statistics recomputed literally from
# the kept relabellings, the rank test worked by hand, statistics that
# cannot move, small nsim, adjustment and the joint test over pairs, and the
# level held under the null on real locations.

square <- list(x = c(0, 100, 100, 0), y = c(0, 0, 100, 100))

global_pattern <- function(n, seed) {
  set.seed(seed)
  data.frame(x = runif(n, 0, 100), y = runif(n, 0, 100),
             type = factor(sample(c("a", "b", "c"), n, TRUE)),
             slide = sample(c("s1", "s2", "s3"), n, TRUE))
}

# Curves x radii of one pair: the observed curve first, then the
# relabellings'.
pair_curves <- function(test, own, label) {
  rbind(test$observed[own, label, ], test$null[, own, label, ])
}

# The scores every curve gets, literally: each curve against the mean (and
# sd) of all curves, or, for DCLF and MAD, against the mean of the others.
literal_scores <- function(v, global, alternative, use, widths) {
  s <- nrow(v)
  side <- function(d) switch(alternative, greater = d, less = -d, two.sided = abs(d))
  vapply(seq_len(s), function(i) {
    others <- colMeans(v[-i, , drop = FALSE])
    d <- (v[i, ] - others)[use]
    switch(global,
      studentised = max(side((v[i, ] - colMeans(v)) / apply(v, 2, sd))[use]),
      mad = max(side(d)),
      dclf = sum(widths[use] * if (alternative == "two.sided") d^2 else sign(side(d)) * d^2))
  }, numeric(1))
}

test_that("global statistics and p-values follow from the kept relabellings", {
  cells <- global_pattern(150, 1)
  breaks <- c(0, 4, 8, 12, 20)
  cases <- expand.grid(global = c("studentised", "mad", "dclf"),
                       alternative = c("two.sided", "greater", "less"),
                       stringsAsFactors = FALSE)
  cases$r_range <- rep(list(NULL, c(8, 20), c(4, 12)), length.out = nrow(cases))
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    set.seed(2)
    test <- relabel_test(cells$x, cells$y, cells$type, breaks = breaks,
                         window = square, nsim = 39, keep_permutations = TRUE,
                         global = case$global, alternative = case$alternative,
                         r_range = case$r_range[[1]])
    use <- if (is.null(case$r_range[[1]])) rep(TRUE, 4) else
      test$r >= case$r_range[[1]][1] & test$r <= case$r_range[[1]][2]
    info <- paste(case$global, case$alternative, sum(use))
    for (own in c("a", "c")) for (label in c("a", "b")) {
      v <- pair_curves(test, own, label)
      score <- literal_scores(v, case$global, case$alternative, use, diff(breaks))
      expect_equal(test$global_statistic[own, label], score[1], tolerance = 1e-12,
                   info = info)
      expect_identical(test$global_p[own, label], mean(score >= score[1]), info = info)
      # The band: the observed curve leaves it exactly when p <= 1 - level.
      upper <- test$global_upper[own, label, ]
      lower <- test$global_lower[own, label, ]
      expect_true(all(is.na(upper[!use])), info = info)
      if (case$global == "dclf") next
      out <- any(v[1, use] > upper[use] | v[1, use] < lower[use])
      expect_identical(out, test$global_p[own, label] <= 0.05, info = info)
      if (case$global == "studentised" && case$alternative == "two.sided") {
        # The 2nd largest of the 39 relabellings' scores (level 0.95).
        u <- sort(score[-1], decreasing = TRUE)[2]
        expect_equal(upper[use], (colMeans(v) + u * apply(v, 2, sd))[use],
                     info = info)
      }
    }
  }
})

test_that("DCLF and MAD tests give spatstat's p-values on the same curves", {
  skip_if_not_installed("spatstat.explore")
  cells <- global_pattern(200, 3)
  set.seed(4)
  breaks <- seq(0, 20, by = 4)
  test <- relabel_test(cells$x, cells$y, cells$type, breaks = breaks,
                       window = square, nsim = 39, keep_permutations = TRUE)
  for (alternative in c("two.sided", "greater")) {
    for (global in c("dclf", "mad")) {
      set.seed(4)
      ours <- relabel_test(cells$x, cells$y, cells$type, breaks = breaks,
                           window = square, nsim = 39, global = global,
                           alternative = alternative)
      for (pair in list(c("a", "b"), c("c", "c"))) {
        env <- spatstat.explore::envelope(
          t(test$null[, pair[1], pair[2], ]), rvals = test$r,
          observed = test$observed[pair[1], pair[2], ], nsim = 39,
          savefuns = TRUE, Yname = "K")
        fun <- if (global == "dclf") spatstat.explore::dclf.test else
          spatstat.explore::mad.test
        theirs <- suppressMessages(fun(env, alternative = alternative,
                                       verbose = FALSE))
        info <- paste(global, alternative, paste(pair, collapse = "-"))
        expect_equal(ours$global_p[pair[1], pair[2]], theirs$p.value, info = info)
        # spatstat integrates over its r grid with steps (max r - min r) / n.
        scale <- if (global == "dclf") 4 / (16 / 5) else 1
        expect_equal(ours$global_statistic[pair[1], pair[2]],
                     scale * unname(theirs$statistic[[1]]), tolerance = 1e-10,
                     info = info)
      }
    }
  }
})

test_that("the extreme rank length test works out by hand", {
  # Five curves at three radii, the observed one first. Two-sided ranks (the
  # fewer of the curves at least as high and at least as low, itself
  # included), then sorted:
  #   observed 1 2 2 -> 1 2 2     curve 2: 2 3 1 -> 1 2 3
  #   curve 3: 2 2 2 -> 2 2 2     curve 4: 3 1 1 -> 1 1 3
  #   curve 5: 1 1 3 -> 1 1 3 (ties with curve 4)
  # Lexicographically curves 4 and 5 come first together (p = 2 / 5 each),
  # then the observed (p = 3 / 5), curve 2 (4 / 5), curve 3 (1). Smallest
  # rank 1 for four curves, none below it: p-interval [0, 4 / 5].
  v <- rbind(c(10, 3, 3), c(2, 4, 4), c(5, 5, 1), c(4, 6, 0), c(0, 1, 2))
  cube <- array(v, c(5, 1, 3))
  got <- tarnWeave:::rank_test(cube, "two.sided", alpha = 0.45)
  expect_identical(got$p, 3 / 5)
  expect_identical(got$statistic, 1)
  expect_identical(as.vector(got$interval), c(0, 4 / 5))
  # The band spans the curves whose own p exceeds alpha; the tied pair
  # stays or goes together.
  expect_identical(as.vector(got$lower), apply(v[1:3, ], 2, min))
  expect_identical(as.vector(got$upper), apply(v[1:3, ], 2, max))
  wide <- tarnWeave:::rank_test(cube, "two.sided", alpha = 0.3)
  expect_identical(as.vector(wide$lower), apply(v, 2, min))
  # One-sided "greater": ranks from the top only, the observed 1 4 2 ->
  # 1 2 4 comes first.
  up <- tarnWeave:::rank_test(cube, "greater", alpha = 0.45)
  expect_identical(up$p, 1 / 5)
  # Through relabel_test(): the same as the kept relabellings give.
  cells <- global_pattern(120, 5)
  set.seed(6)
  test <- relabel_test(cells$x, cells$y, cells$type, breaks = c(0, 5, 10, 15),
                       window = square, nsim = 39, global = "rank",
                       keep_permutations = TRUE, r_range = c(10, 15))
  v <- pair_curves(test, "b", "a")
  want <- tarnWeave:::rank_test(array(v[, 2:3], c(40, 1, 2)), "two.sided", 0.05)
  expect_identical(test$global_p["b", "a"], want$p)
  expect_identical(unname(test$global_p_interval["b", "a", ]), as.vector(want$interval))
  expect_true(test$global_p_interval["b", "a", 1] < test$global_p["b", "a"] ||
                test$global_p_interval["b", "a", 1] == 0)
  expect_lte(test$global_p["b", "a"], test$global_p_interval["b", "a", 2])
})

test_that("ties within rounding count as ties: weights of 1 change no p-value", {
  # Without weights the means come from whole counts, with weights from
  # the weighted sums: equal statistics then differ in their last bits on
  # one path and not on the other, and exact comparisons broke the ties.
  cells <- tissue_cells[seq(1, nrow(tissue_cells), by = 20), ]
  for (alternative in c("greater", "less", "two.sided")) {
    run <- function(weights) {
      set.seed(3)
      relabel_test(cells, breaks = c(0, 5, 10, 20), window = tissue_window,
                   nsim = 99, alternative = alternative, global = "rank",
                   weights = weights)
    }
    counts <- run(NULL)
    weighted <- run(rep(1, nrow(cells)))
    expect_identical(counts$p_value, weighted$p_value, info = alternative)
    expect_identical(counts$global_p, weighted$global_p, info = alternative)
    expect_identical(counts$global_p_interval, weighted$global_p_interval,
                     info = alternative)
  }
})

test_that("a statistic no relabelling moves has sd 0, z NA and p 1", {
  cells <- global_pattern(150, 7)
  for (transform in c("sqrt_difference", "standardised")) {
    set.seed(8)
    test <- relabel_test(cells$x, cells$y, cells$type, breaks = c(0, 10, 20),
                         window = square, nsim = 39, fixed = "a",
                         transform = transform)
    expect_identical(unname(test$null_sd["a", "a", ]), c(0, 0), info = transform)
    expect_true(all(is.na(test$z["a", "a", ])), info = transform)
    expect_identical(unname(test$p_value["a", "a", ]), c(1, 1), info = transform)
    expect_identical(test$global_p["a", "a"], 1, info = transform)
    expect_true(all(test$null_sd[c("b", "c"), , ] > 0), info = transform)
    s <- summary(test)
    expect_identical(s$side[s$own_label == "a" & s$label == "a"], "within")
  }
})

test_that("nsim too small for the level is said, in a warning and in print", {
  cells <- global_pattern(90, 9)
  cases <- data.frame(nsim = c(19, 19, 39, 9), level = 0.95,
                      alternative = c("two.sided", "greater", "two.sided", "less"),
                      warns = c("nsim = 39 is the smallest", NA, NA,
                                "nsim = 19 is the smallest.*global"))
  for (i in seq_len(nrow(cases))) {
    run <- function() relabel_test(cells$x, cells$y, cells$type, breaks = c(0, 10),
                                   window = square, nsim = cases$nsim[i],
                                   alternative = cases$alternative[i])
    if (is.na(cases$warns[i])) {
      expect_silent(test <- run())
      expect_false(test$pointwise_range)
    } else {
      expect_warning(test <- run(), cases$warns[i], class = "tarnWeave_warning_nsim")
      expect_output(print(test), "range of the")
      expect_true(test$pointwise_range)
    }
  }
})

test_that("summary() names the radii tied at the smallest p-value", {
  cells <- global_pattern(200, 10)
  cells$type[cells$x < 30] <- "a"
  set.seed(11)
  test <- relabel_test(cells$x, cells$y, cells$type, breaks = seq(0, 30, by = 5),
                       window = square, nsim = 39)
  s <- summary(test)
  for (i in seq_len(nrow(s))) {
    p <- test$p_value[s$own_label[i], s$label[i], ]
    z <- abs(test$z[s$own_label[i], s$label[i], ])
    low <- which(p == min(p))
    expect_identical(s$r_tied[i], paste(names(p)[low], collapse = ", "))
    expect_identical(s$r[i], test$r[low[which.max(z[low])]])
  }
  expect_true(any(grepl(",", s$r_tied)))
})

test_that("the rank test's p-interval is printed and in the long form", {
  cells <- global_pattern(150, 21)
  set.seed(22)
  test <- relabel_test(cells$x, cells$y, cells$type, breaks = c(0, 5, 10, 15),
                       window = square, nsim = 39, global = "rank")
  iv <- test$global_p_interval
  text <- capture.output(print(test))
  at <- grep("p-interval", text)
  expect_length(at, 1L)
  # The row of own label "b": its three intervals, in the label order.
  row <- grep("^ *b ", text[-seq_len(at)], value = TRUE)[1]
  got <- regmatches(row, gregexpr("\\[[^]]*\\]", row))[[1]]
  got <- matrix(as.numeric(unlist(strsplit(gsub("[][ ]", "", got), ","))), 2)
  expect_equal(got, rbind(iv["b", , 1], iv["b", , 2]), ignore_attr = TRUE,
               tolerance = 1e-3)
  long <- as.data.frame(test)
  pick <- long$own_label == "c" & long$label == "a"
  expect_identical(unique(long$global_p_lower[pick]), iv["c", "a", 1])
  expect_identical(unique(long$global_p_upper[pick]), iv["c", "a", 2])
  # Rows picked out of the summary still say how many pairs were adjusted
  # over.
  expect_output(print(summary(test)[1:2, ]), "adjusted over the 9 pairs")
  expect_output(print(summary(test[own_label = "a"])), "adjusted over the 9 pairs")
})

test_that("p-values are adjusted across pairs, and the joint test covers all", {
  cells <- global_pattern(240, 12)
  for (image in list(NULL, cells$slide)) {
    for (method in c("BH", "holm")) {
      set.seed(13)
      test <- relabel_test(cells$x, cells$y, cells$type, breaks = c(0, 6, 12),
                           window = square, nsim = 39, image = image,
                           p_adjust = method, keep_permutations = TRUE)
      ids <- if (is.null(image)) "1" else c("s1", "s2", "s3")
      for (id in ids) {
        raw <- if (is.null(image)) test$global_p else test$global_p[id, , ]
        adj <- if (is.null(image)) test$global_p_adjusted else test$global_p_adjusted[id, , ]
        expect_equal(as.vector(adj), p.adjust(as.vector(raw), method))
        # The joint score: the largest studentised score over the pairs.
        null <- if (is.null(image)) test$null else test$null[, id, , , ]
        obs <- if (is.null(image)) test$observed else test$observed[id, , , ]
        top <- numeric(40)
        for (own in dimnames(obs)[[1]]) for (label in dimnames(obs)[[2]]) {
          v <- rbind(obs[own, label, ], null[, own, label, ])
          top <- pmax(top, literal_scores(v, "studentised", "two.sided", c(TRUE, TRUE)))
        }
        joint <- if (is.null(image)) test$joint_p else test$joint_p[[id]]
        expect_identical(joint, mean(top >= top[1]))
      }
      s <- summary(test)
      d <- as.data.frame(test)
      expect_identical(s$global_p_adjusted, as.vector(test$global_p_adjusted))
      expect_identical(d$global_p_adjusted, rep(as.vector(test$global_p_adjusted), 2))
      expect_output(print(s), "joint p-value")
    }
  }
})

test_that("the global test holds its level on real locations", {
  # Many tiny images of the section's own cell locations, labels dealt at
  # random: the share of global p-values at most 0.05 stays near 0.05 (the
  # observed curve is scored like the relabellings, ties against it).
  set.seed(14)
  k <- 2000
  n <- 20
  at <- as.vector(replicate(k, sample(nrow(tissue_cells), n)))
  cells <- data.frame(x = tissue_cells$x[at], y = tissue_cells$y[at],
                      type = factor(sample(c("a", "b"), k * n, TRUE)),
                      slide = rep(seq_len(k), each = n))
  for (nsim in c(19, 39)) {
    set.seed(nsim)
    test <- suppressWarnings(relabel_test(cells$x, cells$y, cells$type,
                                          breaks = c(0, 150, 300), nsim = nsim,
                                          image = cells$slide, area = 1e6,
                                          transform = "count"))
    size <- mean(test$global_p[, "a", "b"] <= 0.05)
    expect_gt(size, 0.03, label = paste("size at nsim", nsim))
    expect_lt(size, 0.065, label = paste("size at nsim", nsim))
  }
})

test_that("the new arguments are checked by name", {
  cells <- global_pattern(60, 15)
  cases <- list(
    list(args = list(global = "max"), arg = "global"),
    list(args = list(r_range = 5), arg = "r_range"),
    list(args = list(r_range = c(12, 4)), arg = "r_range", says = "not 12, 4$"),
    list(args = list(r_range = c(30, 40)), arg = "r_range"),
    list(args = list(p_adjust = "none!"), arg = "p_adjust"),
    list(args = list(pool = TRUE), arg = "pool"),
    list(args = list(pool = NA, image = cells$slide), arg = "pool"))
  for (case in cases) {
    args <- utils::modifyList(list(x = cells$x, y = cells$y, labels = cells$type,
                                   breaks = c(0, 10, 20), window = square, nsim = 9),
                              case$args)
    err <- tryCatch(suppressWarnings(do.call(relabel_test, args)), error = identity)
    expect_s3_class(err, "tarnWeave_error")
    expect_identical(err$arg, case$arg)
    if (!is.null(case$says)) expect_match(conditionMessage(err), case$says)
  }
})

test_that("the pooled statistic is the weighted mean of the images' ones", {
  # Image s3 has no points of label "c": it drops out of the pool around
  # "c" (no own points) and towards "c" (no neighbours to count).
  cells <- global_pattern(300, 16)
  cells$type[cells$slide == "s3" & cells$type == "c"] <- "a"
  run <- function(pool) {
    set.seed(17)
    relabel_test(cells$x, cells$y, cells$type, breaks = c(0, 8, 16),
                 window = square, nsim = 39, image = cells$slide, pool = pool,
                 keep_permutations = TRUE)
  }
  each <- run(FALSE)
  pooled <- run(TRUE)
  expect_identical(pooled$permutations, each$permutations)
  n <- each$n
  weighted <- function(v) {
    # v: images x own x label x radii
    out <- v[1, , , ] * 0
    for (own in dimnames(v)[[2]]) for (label in dimnames(v)[[3]]) {
      known <- !is.na(v[, own, label, 1])
      w <- n[known, own]
      out[own, label, ] <- colSums(w * v[known, own, label, , drop = FALSE][, 1, 1, ]) / sum(w)
    }
    out
  }
  expect_equal(pooled$observed, weighted(each$observed), tolerance = 1e-14)
  for (k in c(1, 20, 39)) {
    expect_equal(pooled$null[k, , , ], weighted(each$null[k, , , , ]),
                 tolerance = 1e-14)
  }
  expect_identical(dim(pooled$observed), c(3L, 3L, 2L))
  expect_identical(pooled$per_image$observed, each$observed)
  expect_identical(pooled$per_image$global_p, each$global_p)
  # Its tests follow from the pooled relabellings as for one pattern.
  ge <- apply(pooled$null >= rep(pooled$observed, each = 39), 2:4, sum)
  le <- apply(pooled$null <= rep(pooled$observed, each = 39), 2:4, sum)
  expect_equal(as.vector(pooled$p_value), pmin(1, 2 * (1 + pmin(c(ge), c(le))) / 40))
  v <- pair_curves(pooled, "c", "b")
  score <- literal_scores(v, "studentised", "two.sided", c(TRUE, TRUE))
  expect_identical(pooled$global_p["c", "b"], mean(score >= score[1]))
  expect_output(print(pooled), "pooled")
  s <- summary(pooled)
  expect_identical(nrow(s), 9L)
  expect_null(s$image)
  expect_null(as.data.frame(pooled)$image)
  expect_s3_class(tryCatch(condition_test(pooled, data.frame()), error = identity),
                  "tarnWeave_error")
  # Plots of a pooled test, and of a DCLF test, which has no global band.
  set.seed(17)
  dclf <- relabel_test(cells$x, cells$y, cells$type, breaks = c(0, 8, 16),
                       window = square, nsim = 39, global = "dclf")
  expect_true(all(is.na(dclf$global_upper)))
  path <- tempfile(fileext = ".pdf")
  grDevices::pdf(path)
  on.exit({
    grDevices::dev.off()
    unlink(path)
  })
  expect_silent(plot(pooled, own_labels = "a"))
  expect_silent(plot(dclf, own_labels = "b"))
})

test_that("one pair goes to spatstat as an fv and as an envelope", {
  skip_if_not_installed("spatstat.explore")
  cells <- global_pattern(240, 18)
  breaks <- seq(0, 15, by = 3)
  run <- function(...) {
    set.seed(19)
    relabel_test(cells$x, cells$y, cells$type, breaks = breaks, window = square,
                 nsim = 39, keep_permutations = TRUE, ...)
  }
  cases <- list(
    list(name = "one pattern", test = run(), image = NULL),
    list(name = "an image of a cohort", test = run(image = cells$slide), image = "s2"),
    list(name = "pooled", test = run(image = cells$slide, pool = TRUE), image = NULL))
  for (case in cases) {
    test <- case$test
    pair <- test[own_label = "b", label = "c", image = case$image]
    at <- function(field) {
      a <- test[[field]]
      if (!is.null(case$image)) a[case$image, "b", "c", ] else a["b", "c", ]
    }
    f <- spatstat.explore::as.fv(pair)
    expect_s3_class(f, "fv")
    expect_equal(f$obs, unname(at("observed")), info = case$name)
    expect_equal(f$mmean, unname(at("null_mean")), info = case$name)
    expect_equal(f$ghi, unname(at("global_upper")), info = case$name)
    env <- as.envelope(pair)
    expect_s3_class(env, "envelope")
    expect_equal(env$lo, unname(at("lower")), info = case$name)
    expect_equal(env$hi, unname(at("upper")), info = case$name)
    # spatstat's DCLF test on the saved curves is the package's own.
    set.seed(19)
    dclf <- relabel_test(cells$x, cells$y, cells$type, breaks = breaks,
                         window = square, nsim = 39, global = "dclf",
                         image = if (case$name != "one pattern") cells$slide,
                         pool = case$name == "pooled")
    want <- if (is.null(case$image)) dclf$global_p["b", "c"] else
      dclf$global_p[case$image, "b", "c"]
    expect_equal(spatstat.explore::dclf.test(env, verbose = FALSE)$p.value, want,
                 info = case$name)
  }
  # Over an r_range, spatstat's test is the package's given its rinterval.
  set.seed(19)
  ranged <- relabel_test(cells$x, cells$y, cells$type, breaks = breaks,
                         window = square, nsim = 39, keep_permutations = TRUE,
                         global = "mad", r_range = c(6, 12))
  env <- as.envelope(ranged[own_label = "a", label = "c"])
  expect_equal(spatstat.explore::mad.test(env, rinterval = ranged$r_range,
                                          verbose = FALSE)$p.value,
               ranged$global_p["a", "c"])
  test <- cases[[2]]$test
  unkept <- relabel_test(cells$x, cells$y, cells$type, breaks = breaks,
                         window = square, nsim = 39)
  # Image s3 without label "c": its pair towards "c" is all NA.
  gap <- cells$type
  gap[cells$slide == "s3" & gap == "c"] <- "a"
  gapped <- relabel_test(cells$x, cells$y, gap, breaks = breaks, window = square,
                         nsim = 39, keep_permutations = TRUE, image = cells$slide)
  refused <- list(
    list(call = quote(spatstat.explore::as.fv(test)), arg = "x"),
    list(call = quote(as.envelope(test[own_label = 1, label = 1])), arg = "x"),
    list(call = quote(as.envelope(unkept[own_label = 1, label = 1])), arg = "x"),
    list(call = quote(test[image = "s9"]), arg = "image"),
    list(call = quote(cases[[3]]$test[image = "s1"]), arg = "image"),
    list(call = quote(test[label = "z"]), arg = "label"),
    list(call = quote(as.envelope(test[own_label = 1, label = 1, image = 1], nrank = 2)),
         arg = "..."),
    list(call = quote(as.envelope(gapped[own_label = "b", label = "c", image = "s3"])),
         arg = "x"),
    list(call = quote(spatstat.explore::as.fv(gapped[own_label = "c", label = "a",
                                                     image = "s3"])), arg = "x"))
  for (case in refused) {
    err <- tryCatch(eval(case$call), error = identity)
    expect_s3_class(err, "tarnWeave_error")
    expect_identical(err$arg, case$arg)
  }
})

# One own and neighbour label pair of an array whose first two dimensions
# are those, the rest kept.
asub <- function(a, at) {
  do.call(`[`, c(list(a, at[1], at[2]), rep(list(TRUE), length(dim(a)) - 2L)))
}

test_that("a subset of pairs gives the full run's values for those pairs", {
  cells <- global_pattern(160, 5)
  breaks <- c(0, 5, 10, 20)
  asked <- data.frame(own = c("a", "c", "a"), label = c("b", "b", "a"))
  cases <- list(
    list(),
    list(global = "rank", alternative = "greater", per_point = TRUE),
    list(image = cells$slide, pool = TRUE),
    list(image = cells$slide, fixed = "c", per_point = TRUE))
  for (case in cases) {
    run <- function(pairs) {
      set.seed(11)
      do.call(relabel_test, c(list(cells, breaks, labels = cells$type, nsim = 19,
                                   window = square, keep_permutations = TRUE,
                                   pairs = pairs),
                              case))
    }
    full <- suppressWarnings(run(NULL))
    part <- suppressWarnings(run(asked))
    info <- paste(names(case), collapse = ", ")
    own <- if (is.null(case$image) || isTRUE(case$pool)) 1L else 2L
    expect_identical(dimnames(part$observed)[own + 0:1],
                     list(own_label = c("a", "c"), label = c("a", "b")), info = info)
    cube <- function(a) {
      # Own x neighbour x rest, whatever leads.
      d <- dim(a)
      perm <- c(own, own + 1L, setdiff(seq_along(d), own + 0:1))
      aperm(a, perm)
    }
    for (field in c("observed", "null_mean", "null_sd", "z", "p_value", "lower",
                    "upper", "global_lower", "global_upper", "global_p",
                    "global_statistic", if (identical(case$global, "rank"))
                      "global_p_interval")) {
      f <- cube(full[[field]])
      p <- cube(part[[field]])
      for (k in seq_len(nrow(asked))) {
        at <- as.character(unlist(asked[k, ]))
        expect_identical(asub(p, at), asub(f, at), info = paste(info, field))
      }
      # The combination asked for by no pair: c towards a.
      expect_true(all(is.na(asub(p, c("c", "a")))), info = paste(info, field))
    }
    null_f <- full$null
    null_p <- part$null
    lead <- length(dim(null_p)) - 3L
    for (k in seq_len(nrow(asked))) {
      at <- as.character(unlist(asked[k, ]))
      pick <- function(a) {
        idx <- c(rep(list(TRUE), lead), list(at[1], at[2], TRUE))
        do.call(`[`, c(list(a), idx))
      }
      expect_identical(pick(null_p), pick(null_f), info = info)
    }
    # The adjustment and the joint test run over the asked pairs alone.
    expect_identical(part$adjusted_pairs, 3L, info = info)
    if (is.null(case$image) || isTRUE(case$pool)) {
      g <- full$global_p[cbind(asked$own, asked$label)]
      expect_equal(part$global_p_adjusted[cbind(asked$own, asked$label)],
                   p.adjust(g, part$p_adjust), info = info)
    }
    if (isTRUE(case$per_point)) {
      own_of <- as.character(cells$type)
      for (b in c("a", "b", "c")) {
        on <- paste(own_of, b) %in% paste(asked$own, asked$label)
        expect_identical(part$point_p[on, b, ], full$point_p[on, b, ], info = info)
        expect_identical(part$point_side[on, b, ], full$point_side[on, b, ], info = info)
        expect_true(all(is.na(part$point_p[!on, b, ])), info = info)
      }
    }
  }
})

test_that("pairs are read as cross_curves reads them", {
  cells <- global_pattern(60, 6)
  for (bad in list(c("a", "z"), matrix("a", 1, 3), c("a", "b", "c"), c("d", "a"))) {
    err <- expect_error(relabel_test(cells, c(0, 10), n_labels = 4,
                                     labels = factor(cells$type, c("a", "b", "c", "d")),
                                     nsim = 5, pairs = bad), class = "tarnWeave_error")
    expect_identical(err$arg, "pairs")
  }
  set.seed(3)
  by_index <- suppressWarnings(relabel_test(cells, c(0, 10), labels = cells$type,
                                            area = 1e4, nsim = 5, pairs = c(2, 1)))
  expect_identical(dimnames(by_index$observed)[1:2],
                   list(own_label = "b", label = "a"))
})
