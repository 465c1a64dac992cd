# Ctrl-C stops intensity_at_points() within 2 s, also once spatstat's
# kernel sums are under way, and R goes on.

test_that("an interrupt stops intensity_at_points() within its kernel sums", {
  skip_if_not_installed("spatstat.explore")
  # 6e4 points in a polygon: tens of seconds of spatstat's kernel sums,
  # which it runs in compiled code; the interrupt comes well inside them.
  setup <- paste(
    "set.seed(1); n <- 6e4; x <- runif(n, 0, 100); y <- runif(n, 0, 100)",
    "lab <- rep(c('a', 'b'), length.out = n)",
    "w <- list(x = c(0, 100, 100, 50, 0), y = c(0, 0, 100, 120, 100))",
    sep = "\n")
  res <- interrupt_after("intensity_at_points(x, y, lab, sigma = 5, window = w)",
                         seconds = 4, setup_text = setup, timeout = 90)
  info <- paste(res$output, collapse = "\n")
  expect_true(res$interrupted, info = info)
  expect_lt(res$stop_after, 2, label = "seconds to stop")
  expect_true(res$carried_on, info = info)
})
