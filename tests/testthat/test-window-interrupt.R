# A long window call in a child R, sent SIGINT once it has run for a second:
# how it ended ("interrupted" or "finished"), whether R carried on after it,
# and the seconds from the signal to the child's exit. `setup` builds the
# inputs (not timed); `call` is the long call. A child that ignores the
# signal is killed 30 s later.
interrupt_window_call <- function(setup, call) {
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  started <- file.path(dir, "started")
  script <- file.path(dir, "child.R")
  writeLines(c(
    "suppressPackageStartupMessages(library(tarnWeave))",
    setup,
    sprintf("file.create('%s')", started),
    sprintf("how <- tryCatch({ %s; 'finished' }, interrupt = function(e) 'interrupted')", call),
    "cat(how, '\\n')",
    "cat(if (sum(1:10) == 55) 'carried on' else 'broken', '\\n')"), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  shell <- c(
    sprintf("R_LIBS='%s' '%s' --vanilla '%s' > '%s/out' 2>&1 &",
            paste(.libPaths(), collapse = ":"), rscript, script, dir),
    "pid=$!",
    sprintf("n=0; while [ ! -e '%s' ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done", started),
    "sleep 1",
    "t0=$(date +%s.%N)",
    "kill -INT $pid",
    "(n=0; while kill -0 $pid 2>/dev/null && [ $n -lt 300 ]; do sleep 0.1; n=$((n+1)); done",
    " kill -KILL $pid 2>/dev/null) > /dev/null 2>&1 &",
    "wait $pid",
    "t1=$(date +%s.%N)",
    sprintf("echo \"$t0 $t1\" > '%s/times'", dir))
  writeLines(shell, file.path(dir, "run.sh"))
  system2("sh", file.path(dir, "run.sh"), stdout = FALSE, stderr = FALSE)
  out <- readLines(file.path(dir, "out"))
  times <- as.numeric(strsplit(readLines(file.path(dir, "times")), " ")[[1]])
  list(ended = trimws(out[length(out) - 1]), after = trimws(out[length(out)]),
       seconds = times[2] - times[1])
}

test_that("long window calls stop within 2 s of an interrupt, and R carries on", {
  # A few seconds of child processes; run in every check, since a call that
  # cannot be stopped is a fault of its own.
  skip_on_os("windows")
  skip_if(Sys.which("sh") == "", "needs a POSIX shell")
  circle <- paste(
    "a <- 2 * pi * seq_len(2e5) / 2e5",
    "circle <- list(x = cos(a), y = sin(a))",
    sep = "; ")
  # Each call would run for a minute or more, on points that cost 0.03 to
  # 0.05 s each.
  cases <- list(
    # Thousands of edges come within r of every point.
    list(what = "disc_window_area",
         setup = c(circle, "t <- 1:2000; x <- 0.75 * cos(t); y <- 0.75 * sin(t)"),
         call = "disc_window_area(x, y, 0.5, circle, 4096)"),
    list(what = "disc_window_share",
         setup = c(circle, "set.seed(1); x <- runif(1e4, -0.7, 0.7); y <- runif(1e4, -0.7, 0.7)"),
         call = "disc_window_share(x, y, 1.5, circle)"),
    # At the centre every edge is as near as any other, so each point's
    # distance looks at every edge.
    list(what = "windowPointsR",
         setup = c(circle, "x <- numeric(2e4)"),
         call = "tarnWeave:::windowPointsR(x, x, list(circle), TRUE)"))
  for (case in cases) {
    got <- interrupt_window_call(case$setup, case$call)
    expect_identical(got$ended, "interrupted", label = case$what)
    expect_identical(got$after, "carried on", label = case$what)
    expect_lt(got$seconds, 2, label = case$what)
  }
})
