# Ctrl-C in a cohort under a multisession plan: the call stops, the workers
# busy on its images are stopped too (none keeps burning a core), and the
# next call on the same plan runs at once instead of waiting for them.

test_that("an interrupt in a cohort leaves no busy worker and the plan ready", {
  skip_if_not_installed("future")
  skip_if_not_installed("parallelly")
  setup <- paste(
    "future::plan(future::multisession, workers = 2)",
    # Workers up before the clock starts.
    "invisible(future::value(future::future(1, seed = NULL)))",
    "set.seed(1); n <- 4e5; x <- runif(n); y <- runif(n)",
    "lab <- rep(1:2, length.out = n); b <- c(0, 0.05, 0.1)",
    "image <- rep(c('a', 'b', 'c', 'd'), each = n / 4)",
    sep = "\n")
  after <- paste(
    # CPU seconds of the session's children over half a second.
    "kids <- function() as.integer(system(paste('ps -o pid= --ppid', Sys.getpid()), intern = TRUE))",
    "cpu <- function(p) sum(vapply(p, function(q) { s <- tryCatch(suppressWarnings(scan(sprintf('/proc/%d/stat', q), what = '', quiet = TRUE)), error = function(e) NULL); if (length(s) < 15) 0 else sum(as.numeric(s[14:15])) }, 0))",
    "p <- kids(); a <- cpu(p); Sys.sleep(0.5); busy <- (cpu(p) - a) / 100",
    "cat(sprintf('busy: %.2f\\n', busy))",
    "t0 <- Sys.time()",
    "invisible(local_curves(x[1:200], y[1:200], lab[1:200], b, area = 1, image = image[c(1:100, n - 99:0)]))",
    "cat(sprintf('next: %.2f\\n', as.numeric(difftime(Sys.time(), t0, units = 'secs'))))",
    sep = "\n")
  calls <- c(
    curves = "local_curves(x, y, lab, b, area = 1, image = image)",
    relabel = "relabel_test(x, y, lab, b, nsim = 999, area = 1, image = image)")
  for (name in names(calls)) {
    res <- interrupt_after(calls[[name]], seconds = 3, setup_text = setup,
                           timeout = 90, after_text = after)
    info <- paste(c(name, res$output), collapse = "\n")
    expect_true(res$interrupted, info = info)
    expect_lt(res$stop_after, 2, label = paste(name, "seconds to stop"))
    read <- function(key) {
      line <- grep(paste0("^", key, ": "), res$output, value = TRUE)
      as.numeric(sub(paste0("^", key, ": "), "", line[1]))
    }
    # Busy workers would add about a second of CPU per half second.
    expect_lt(read("busy"), 0.3, label = paste(name, "CPU of the workers"))
    expect_lt(read("next"), 10, label = paste(name, "seconds of the next call"))
  }
})

test_that("a worker lost mid-run names the images it was computing", {
  skip_if_not_installed("future")
  skip_if_not_installed("parallelly")
  skip_on_os("windows")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  die_on_b <- function(task) {
    if (task == "b") tools::pskill(Sys.getpid(), tools::SIGKILL)
    Sys.sleep(0.5)
    task
  }
  tasks <- list(a = "a", b = "b", c = "c")
  cnd <- tryCatch(tarnWeave:::cohort_map(tasks, die_on_b), error = function(e) e)
  expect_s3_class(cnd, "tarnWeave_error_worker")
  expect_match(conditionMessage(cnd), "a worker was lost while computing image b (also in flight: image a)",
               fixed = TRUE)
  # The plan has its workers again.
  expect_identical(unlist(tarnWeave:::cohort_map(list(a = "a", c = "c"), identity)),
                   c("a", "c"))
})

test_that("workers of a session that is killed stop at their next task", {
  skip_if_not_installed("future")
  skip_on_os("windows")
  pid_file <- tempfile()
  script <- tempfile(fileext = ".R")
  on.exit(unlink(c(pid_file, script)), add = TRUE)
  writeLines(c(
    "suppressMessages(library(tarnWeave))",
    "future::plan(future::multisession, workers = 2)",
    "invisible(future::value(future::future(1, seed = NULL)))",
    sprintf("writeLines(system(paste('ps -o pid= --ppid', Sys.getpid()), intern = TRUE), '%s')",
            pid_file),
    "set.seed(1); n <- 2e4; x <- runif(n); y <- runif(n)",
    "lab <- rep(1:2, length.out = n); image <- rep(c('a', 'b'), each = n / 2)",
    # The session is killed outright, as by the out-of-memory killer.
    "system(sprintf('(sleep 3; kill -KILL %d) >/dev/null 2>&1 &', Sys.getpid()))",
    "relabel_test(x, y, lab, c(0, 0.02), nsim = 99999, area = 1, image = image)"),
    script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                           c("--vanilla", shQuote(script)), stdout = FALSE,
                           stderr = FALSE, env = paste0("R_LIBS=", shQuote(libs)),
                           timeout = 60))
  pids <- as.integer(readLines(pid_file))
  pids <- pids[!is.na(pids)]
  alive <- function() pids[vapply(pids, function(p) isTRUE(tools::pskill(p, 0L)), TRUE)]
  # A block of relabellings takes about a second; give them a few.
  deadline <- Sys.time() + 15
  while (length(alive()) && Sys.time() < deadline) Sys.sleep(0.25)
  left <- alive()
  for (p in left) tools::pskill(p, tools::SIGKILL)
  expect_length(left, 0L)
})
