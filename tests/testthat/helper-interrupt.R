# Whether a long call stops at Ctrl-C. interrupt_after() runs `setup_text`
# and then `expr_text` (R code, as strings) in a child Rscript with tarnWeave
# from this session's library paths; `seconds` after the call starts, a
# background shell sends the child SIGINT, as Ctrl-C does. The child catches
# the interrupt condition and then evaluates more R code, so a call that
# swallows the interrupt, or takes R down with it, shows.
#
# Returns a list:
#   interrupted  TRUE when the call ended by the interrupt (FALSE: it ran to
#                its end first, so `seconds` was too long for a test)
#   stop_after   seconds from the signal to the end of the call
#   carried_on   TRUE when R went on evaluating after the call
#   output       the child's output, for messages on failure
# `after_text`, R code run in the child once the call has ended, prints
# what a test reads back from `output`.
# Skips on Windows, which has no SIGINT to send. A child that has not ended
# `timeout` seconds after it started is killed and reported as not carried on.
#
#   res <- interrupt_after("local_curves(x, y, lab, breaks = b)", 1,
#                          setup_text = "x <- runif(2e6); ...")
#   expect_true(res$interrupted); expect_lt(res$stop_after, 2)
#   expect_true(res$carried_on)
interrupt_after <- function(expr_text, seconds = 1, setup_text = "",
                            timeout = 60, after_text = "") {
  testthat::skip_on_os("windows")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(c(
    "suppressMessages(library(tarnWeave))",
    setup_text,
    # The child signals itself: its process id is known only inside it.
    sprintf(paste0("system(sprintf('(sleep %s; kill -INT %%d) >/dev/null ",
                   "2>&1 &', Sys.getpid()))"), format(seconds)),
    "started <- Sys.time()",
    "how <- tryCatch({",
    expr_text,
    "  'finished'",
    "}, interrupt = function(e) 'interrupted')",
    "took <- as.numeric(difftime(Sys.time(), started, units = 'secs'))",
    "cat(sprintf('ended: %s %.3f\\n', how, took))",
    "cat('carried on:', sum(1:10), '\\n')",
    after_text), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  output <- suppressWarnings(system2(
    rscript, c("--vanilla", shQuote(script)), stdout = TRUE, stderr = TRUE,
    env = paste0("R_LIBS=", shQuote(libs)), timeout = timeout))
  ended <- grep("^ended: ", output, value = TRUE)
  fields <- c(unlist(strsplit(sub("^ended: ", "", ended), " ")), NA, NA)
  list(interrupted = identical(fields[1], "interrupted"),
       stop_after = as.numeric(fields[2]) - seconds,
       carried_on = any(output == "carried on: 55 "),
       output = output)
}
