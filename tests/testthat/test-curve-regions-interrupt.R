# Ctrl-C stops the k-means of curve_regions() within 2 s, whichever
# algorithm, and R goes on: 1e6 points of 20 values in 20 regions, a few
# tenths of a second per iteration, for up to 1000 iterations.

test_that("an interrupt stops the k-means of curve regions and R carries on", {
  setup <- paste(
    "set.seed(1); n <- 1e6",
    "value <- array(runif(n * 20), c(n, 4, 5), list(NULL, letters[1:4], 1:5))",
    "curves <- structure(list(value = value, r = 1:5, label_used = rep(TRUE, 4),",
    "  own_label = factor(rep(c('a', 'b'), length.out = n))), class = 'local_curves')",
    sep = "\n")
  for (algorithm in c("Hartigan-Wong", "Lloyd")) {
    call <- sprintf(paste0("curve_regions(curves, 20, nstart = 1, sample_size = n, ",
                           "iter.max = 1000, algorithm = '%s')"), algorithm)
    res <- interrupt_after(call, seconds = 3, setup_text = setup, timeout = 60)
    info <- paste(c(algorithm, res$output), collapse = "\n")
    expect_true(res$interrupted, info = info)
    expect_lt(res$stop_after, 2, label = paste(algorithm, "seconds to stop"))
    expect_true(res$carried_on, info = info)
  }
})
