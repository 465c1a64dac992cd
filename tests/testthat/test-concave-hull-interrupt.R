# An interrupt reaches a long hull: a child R process starts the call, a
# shell sends it SIGINT a second later, and the child must leave the call
# within 2 s and go on.
interrupted_run <- function(call) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressMessages(library(tarnWeave))",
    "set.seed(1)",
    "x <- runif(20000)",
    "y <- runif(20000)",
    "system(sprintf('(sleep 1; kill -INT %d) &', Sys.getpid()))",
    "start <- proc.time()[[3]]",
    "how <- tryCatch({",
    paste0("  suppressWarnings(", call, ")"),
    "  'finished'",
    "}, interrupt = function(cnd) 'interrupted')",
    "cat(how, proc.time()[[3]] - start, '\\n')",
    "cat(sum(x > 0), fill = TRUE)"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script),
                 stdout = TRUE, stderr = FALSE, timeout = 120)
  words <- strsplit(out[1], " ")[[1]]
  list(how = words[1], seconds = as.numeric(words[2]), after = out[2])
}

test_that("an interrupt stops a long hull within two seconds", {
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("kill")) || !nzchar(Sys.which("sleep")),
          "needs a shell with kill and sleep")
  # Without a bound every point is tried for every edge: about 25 s here.
  calls <- c(
    routine = ".Call('_tarnWeave_concaveHullR', x, y, 0, 0, PACKAGE = 'tarnWeave')",
    user_function = "concave_hull(x, y, concavity = 0)")
  for (what in names(calls)) {
    run <- interrupted_run(calls[[what]])
    expect_identical(run$how, "interrupted", info = what)
    expect_lt(run$seconds, 3)
    # R carries on after the interrupt.
    expect_identical(run$after, "20000", info = what)
  }
})
