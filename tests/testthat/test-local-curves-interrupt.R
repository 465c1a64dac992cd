# Ctrl-C stops the local curves within 2 s, through every front, and R goes
# on. 2e5 points with about 25,000 neighbours each: tens of seconds of pairs
# if nothing checked for the interrupt, and little output to allocate.

test_that("an interrupt stops a long local curves call and R carries on", {
  setup <- paste(
    "set.seed(1); n <- 2e5; x <- runif(n); y <- runif(n)",
    "lab <- rep(1:2, length.out = n); b <- c(0, 0.1, 0.2)",
    "f <- matrix(1, n, 2); w <- rep(1, n)",
    sep = "\n")
  calls <- c(
    user_function = "local_curves(x, y, lab, breaks = b, area = 1)",
    one_label = paste0(".Call('_tarnWeave_localCurvesR', x, y, lab, 2L, b, ",
                       "b[-1], w, c(1, 1), f, TRUE, FALSE, PACKAGE = 'tarnWeave')"),
    memberships = paste0(".Call('_tarnWeave_localCurvesWeightedR', x, y, 0:n, ",
                         "lab, w, 2L, b, b[-1], w, c(1, 1), f, TRUE, FALSE, ",
                         "PACKAGE = 'tarnWeave')"),
    pooled = "cross_curves(x, y, lab, b, area = 1, correction = 'none')")
  for (name in names(calls)) {
    res <- interrupt_after(calls[[name]], seconds = 1, setup_text = setup,
                           timeout = 30)
    info <- paste(c(name, res$output), collapse = "\n")
    expect_true(res$interrupted, info = info)
    expect_lt(res$stop_after, 2, label = paste(name, "seconds to stop"))
    expect_true(res$carried_on, info = info)
  }
})
