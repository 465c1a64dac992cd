# A child R process starts a long call, a background shell sends it SIGINT
# half a second later, and the child reports how long the call took to give
# way and whether R went on afterwards.
interrupt_child <- function(setup, call) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "library(tarnWeave)",
    setup,
    "system(sprintf('(sleep 0.5; kill -INT %d) &', Sys.getpid()))",
    "started <- Sys.time()",
    sprintf("outcome <- tryCatch({ %s; 'finished' },", call),
    "                    interrupt = function(e) 'interrupted')",
    "seconds <- as.numeric(Sys.time() - started, units = 'secs')",
    "after <- nearest_labels(c(0, 1), c(0, 0), 1:2, 0.9, 0)",
    "cat(outcome, seconds, after, '\\n')"), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))
  out <- suppressWarnings(
    system2(rscript, script, stdout = TRUE, stderr = FALSE, env = libs))
  # A child halted by the interrupt reports nothing.
  report <- if (length(out)) out[length(out)] else "halted NA NA"
  fields <- strsplit(trimws(report), " ")[[1]]
  list(outcome = fields[1], seconds = as.numeric(fields[2]), after = fields[3])
}

test_that("a long nearest-label call stops soon after an interrupt and R carries on", {
  skip_on_os("windows")
  cases <- data.frame(what = c("many queries", "queries tied with many points"))
  # Unstopped, each call runs for many seconds: 2e7 queries, or 2e4 queries
  # that each count 1e5 points tied at one spot.
  cases$setup <- c(
    paste("set.seed(1); x <- runif(1e6); y <- runif(1e6);",
          "labels <- sample(5L, 1e6, TRUE); qx <- runif(2e7); qy <- runif(2e7)"),
    paste("x <- rep(0, 1e5); y <- x; labels <- rep(1:3, length.out = 1e5);",
          "qx <- runif(2e4); qy <- runif(2e4)"))
  cases$call <- c(
    "nearest_labels(x, y, labels, qx, qy, details = TRUE)",
    ".Call('_tarnWeave_nearestLabelsR', x, y, labels, qx, qy, PACKAGE = 'tarnWeave')")
  for (i in seq_len(nrow(cases))) {
    got <- interrupt_child(cases$setup[i], cases$call[i])
    expect_identical(got$outcome, "interrupted", info = cases$what[i])
    expect_lt(got$seconds, 0.5 + 2, label = cases$what[i])
    expect_identical(got$after, "2", info = cases$what[i])
  }
})
