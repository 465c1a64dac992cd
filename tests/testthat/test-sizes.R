# Calls whose result or working set would not fit are refused before they
# start, with the figure; the limit is set here so that the cases do not
# depend on the machine.

size_pattern <- function(n = 60) {
  set.seed(21)
  list(x = runif(n, 0, 20), y = runif(n, 0, 20),
       labels = sample(c("a", "b"), n, TRUE),
       window = list(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20)))
}

test_that("sizes above the memory limit are refused up front, with the figure", {
  p <- size_pattern()
  many <- seq(0, 5, length.out = 2001)
  cases <- list(
    list(function() local_curves(p$x, p$y, p$labels, many, window = p$window),
         "the curves (60 points x 2 labels x 2000 bins) would need 9.6 MB"),
    list(function() cross_curves(p$x, p$y, p$labels, many, window = p$window),
         "the cross functions (60 points, 2 x 2 labels x 2000 bins)"),
    list(function() relabel_test(p$x, p$y, p$labels, c(0, 1, 2), nsim = 1e6,
                                 window = p$window),
         "the test (1000000 relabellings x 8 statistics) would need"),
    list(function() relabel_test(p$x, p$y, p$labels, c(0, 1), nsim = 999,
                                 keep_permutations = TRUE, per_point = TRUE,
                                 window = p$window),
         "kept permutations of 60 points, per-point p-values of 60 points"),
    list(function() disc_window_area(p$x, p$y, seq(0.1, 5, length.out = 5000),
                                     p$window),
         "the result (60 x 5000) would need 4.8 MB"),
    list(function() disc_window_share(p$x, p$y, seq(0.1, 5, length.out = 5000),
                                      p$window),
         "the result (60 x 5000)"))
  old <- options(tarnWeave.memory_limit = 1e5)
  on.exit(options(old))
  for (case in cases) {
    cnd <- tryCatch(suppressWarnings(case[[1]]()), error = function(e) e)
    expect_s3_class(cnd, "tarnWeave_error_size")
    expect_match(conditionMessage(cnd), case[[2]], fixed = TRUE)
    expect_match(conditionMessage(cnd), "more than the 100 kB of options(tarnWeave.memory_limit)",
                 fixed = TRUE)
  }
  # Below the limit the same calls run.
  options(tarnWeave.memory_limit = Inf)
  expect_s3_class(local_curves(p$x, p$y, p$labels, many, window = p$window),
                  "local_curves")
  options(tarnWeave.memory_limit = -1)
  expect_error(local_curves(p$x, p$y, p$labels, c(0, 1), window = p$window),
               "must be one positive number of bytes", class = "tarnWeave_error_value")
})

test_that("no estimate falls below the result it stands for", {
  p <- size_pattern()
  calls <- list(
    curves = function() local_curves(p$x, p$y, p$labels, seq(0, 5, 0.01),
                                     window = p$window)$value,
    cross = function() cross_curves(p$x, p$y, p$labels, seq(0, 5, 0.01),
                                    window = p$window)$K,
    areas = function() disc_window_area(p$x, p$y, seq(0.1, 5, 0.01), p$window),
    test = function() relabel_test(p$x, p$y, p$labels, c(0, 1, 2), nsim = 999,
                                   keep_permutations = TRUE,
                                   window = p$window)$null)
  old <- options(tarnWeave.memory_limit = NULL)
  on.exit(options(old))
  for (name in names(calls)) {
    options(tarnWeave.memory_limit = NULL)
    bytes <- as.numeric(utils::object.size(suppressWarnings(calls[[name]]())))
    # A limit just under the result itself must refuse the call.
    options(tarnWeave.memory_limit = bytes - 1)
    expect_error(suppressWarnings(calls[[name]]()), class = "tarnWeave_error_size",
                 info = name)
  }
})

test_that("statistics taken a few pairs at a time are those of all pairs at once", {
  ns <- asNamespace("tarnWeave")
  set.seed(5)
  dims <- c(3L, 3L, 4L)
  nsim <- 199
  null <- matrix(rnorm(nsim * prod(dims)), nsim)
  null[sample(length(null), 50)] <- NA
  null[, 7] <- 1  # a statistic no relabelling moves
  observed <- rnorm(prod(dims))
  observed[5] <- NA
  for (global in c("studentised", "dclf", "mad", "rank")) {
    for (alternative in c("two.sided", "greater")) {
      test <- list(alternative = alternative, level = 0.9, global = global,
                   r_use = c(FALSE, TRUE, TRUE, TRUE))
      whole <- ns$relabel_statistics(observed, null, test, dims, c(1, 2, 1, 3),
                                     chunk_cells = Inf)
      for (cells in c(1, 2 * nsim * dims[3])) {
        expect_identical(ns$relabel_statistics(observed, null, test, dims,
                                               c(1, 2, 1, 3), chunk_cells = cells),
                         whole, info = paste(global, alternative, cells))
      }
    }
  }
})
