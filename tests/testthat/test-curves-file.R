# Per-point results written to files: the same values, dims, dimnames and
# point order as in memory, through every method, wherever the images run;
# a run that fails leaves nothing that reads as finished.

file_pattern <- function(n = 900, seed = 8) {
  set.seed(seed)
  list(x = runif(n, 0, 10), y = runif(n, 0, 10),
       labels = factor(sample(c("a", "b", "c"), n, TRUE)),
       # Images interleaved, not in runs: the rows must be put back in order.
       image = sample(c("s2", "s1", "s3"), n, TRUE),
       window = list(x = c(0.5, 10, 10, 0.5), y = c(0, 0, 10, 10)))
}

# What a test of results on file needs: the file packages, and future where
# the test changes the plan, or a skip; a fresh directory, removed, and the
# plan put back, when the calling test ends.
local_file_dir <- function(prefix, future = TRUE, env = parent.frame()) {
  skip_if_not_installed("HDF5Array")
  skip_if_not_installed("rhdf5")
  if (future) {
    skip_if_not_installed("future")
    old <- future::plan(future::sequential)
    defer(bquote(future::plan(.(old))), env)
  }
  dir <- tempfile(prefix)
  dir.create(dir)
  defer(bquote(unlink(.(dir), recursive = TRUE)), env)
  dir
}

defer <- function(expr, env) {
  do.call(base::on.exit, list(expr, add = TRUE), envir = env)
}

file_cases <- list(
  cohort = list(image = TRUE),
  one_image = list(image = FALSE),
  some_neighbours = list(image = TRUE, neighbours = c("c", "a")),
  sparse = list(image = TRUE, complete = FALSE))

expect_same_curves <- function(on_file, in_memory, info) {
  expect_s4_class(on_file$value, "DelayedArray")
  expect_identical(as.array(on_file$value), in_memory$value, info = info)
  rest <- function(x) {
    x <- unclass(x)
    x[setdiff(names(x), c("value", "file"))]
  }
  expect_identical(rest(on_file), rest(in_memory), info = info)
  expect_identical(summary(on_file), summary(in_memory), info = info)
  if (!is.null(in_memory$image)) {
    expect_identical(summary(on_file, by = "image"),
                     summary(in_memory, by = "image"), info = info)
    some <- on_file[image = "s3"][c(5, 1, 9)]
    expect_identical(as.data.frame(some),
                     as.data.frame(in_memory[image = "s3"][c(5, 1, 9)]),
                     info = info)
  }
  expect_identical(capture.output(print(on_file)),
                   capture.output(print(in_memory)), info = info)
}

test_that("curves on file are the curves in memory, sequential and on 2 workers", {
  dir <- local_file_dir("curves-file")
  p <- file_pattern()
  call <- function(case, file = NULL) {
    suppressWarnings(local_curves(
      p$x, p$y, p$labels, breaks = c(0, 0.5, 1, 1.5), window = p$window,
      image = if (case$image) p$image, neighbours = case$neighbours,
      complete = if (is.null(case$complete)) TRUE else case$complete,
      file = file))
  }
  for (plan in c("sequential", "multisession")) {
    if (plan == "multisession") future::plan(future::multisession, workers = 2)
    for (name in names(file_cases)) {
      case <- file_cases[[name]]
      info <- paste(plan, name)
      in_memory <- call(case)
      path <- file.path(dir, paste0(plan, "-", name))
      on_file <- call(case, path)
      expect_same_curves(on_file, in_memory, info)
      expect_same_curves(read_local_curves(path), in_memory, paste(info, "reopened"))
      if (name == "cohort") {
        # Each image's features read where its regions are computed.
        set.seed(2)
        from_file <- curve_regions(on_file, k = 3, by = "image")
        set.seed(2)
        expect_identical(from_file,
                         curve_regions(in_memory, k = 3, by = "image"), info = info)
      }
    }
  }
  future::plan(future::sequential)
  # Only the finished directories are there: no temporary ones beside them.
  expect_setequal(list.files(dir),
                  paste0(rep(c("sequential", "multisession"), each = 4), "-",
                         names(file_cases)))

  # Maps and regions of the whole cohort take the values from the files.
  on_file <- read_local_curves(file.path(dir, "sequential-cohort"))
  in_memory <- call(file_cases$cohort)
  set.seed(2)
  from_file <- curve_regions(on_file, k = 3)
  set.seed(2)
  expect_identical(from_file, curve_regions(in_memory, k = 3))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_invisible(plot(on_file, map = 1, image = "s2"))
})

test_that("a failed or interrupted run leaves no file that reads as finished", {
  dir <- local_file_dir("curves-fail", future = FALSE)
  p <- file_pattern()
  path <- file.path(dir, "curves")
  # The last image's intensity is missing inside its window: it fails after
  # the others were written.
  intensity <- matrix(1, length(p$x), 3, dimnames = list(NULL, c("a", "b", "c")))
  intensity[which(p$image == "s3")[1], ] <- NA
  expect_error(local_curves(p$x, p$y, p$labels, breaks = c(0, 1), image = p$image,
                            intensity = intensity, area = 100, file = path))
  expect_length(list.files(dir, all.files = TRUE, no.. = TRUE), 0)

  # A directory without its completion marker is refused, and so is a path
  # that exists.
  local_curves(p$x, p$y, p$labels, breaks = c(0, 1), area = 100, file = path)
  expect_s3_class(read_local_curves(path), "local_curves")
  file.remove(file.path(path, "COMPLETE"))
  err <- expect_error(read_local_curves(path), "no finished per-point result")
  expect_identical(err$arg, "file")
  err <- expect_error(local_curves(p$x, p$y, p$labels, breaks = c(0, 1),
                                   area = 100, file = path),
                      class = "tarnWeave_error_conflict")
  expect_identical(err$arg, "file")
  expect_error(local_curves(p$x, p$y, p$labels, breaks = c(0, 1), area = 100,
                            summary = TRUE, file = file.path(dir, "other")),
               class = "tarnWeave_error_conflict")

  # A directory where nothing can be made: the error alone says so.
  if (dir.exists("/proc") && !file.exists("/proc/x")) {
    calls <- list(
      function() local_curves(p$x, p$y, p$labels, breaks = c(0, 1), area = 100,
                              file = "/proc/x"),
      function() relabel_test(p$x, p$y, p$labels, breaks = c(0, 1), area = 100,
                              nsim = 19, per_point = TRUE, file = "/proc/x"))
    for (call in calls) {
      warned <- list()
      err <- tryCatch(withCallingHandlers(call(), warning = function(w) {
        warned[[length(warned) + 1L]] <<- conditionMessage(w)
        invokeRestart("muffleWarning")
      }), error = identity)
      expect_s3_class(err, "tarnWeave_error")
      expect_identical(err$arg, "file")
      expect_length(warned, 0)
    }
  }

  # Ctrl-C in the middle of a cohort: the images written so far go too.
  interrupted <- file.path(dir, "interrupted")
  setup <- paste(
    "set.seed(1); n <- 2e5; x <- runif(n); y <- runif(n)",
    "lab <- rep(1:2, length.out = n); im <- rep(1:8, each = n / 8)",
    sprintf("f <- '%s'", interrupted), sep = "\n")
  res <- interrupt_after(
    "local_curves(x, y, lab, breaks = c(0, 0.15, 0.3), area = 1, image = im, file = f)",
    seconds = 1.5, setup_text = setup, timeout = 60)
  expect_true(res$interrupted, info = paste(res$output, collapse = "\n"))
  expect_true(res$carried_on)
  expect_false(any(startsWith(list.files(dir), "interrupted")))
})

test_that("per-point p-values on file are those in memory", {
  dir <- local_file_dir("relabel-file")
  p <- file_pattern(n = 600)
  call <- function(image, file = NULL, pairs = NULL, nsim = 19) {
    set.seed(5)
    suppressWarnings(relabel_test(p$x, p$y, p$labels, breaks = c(0, 0.5, 1),
                                  window = p$window, image = if (image) p$image,
                                  nsim = nsim, per_point = TRUE, file = file,
                                  pairs = pairs))
  }
  # Per-point p-values of some pairs only are masked on the way to the file.
  some <- levels(factor(p$labels))[1:2]
  on_file <- call(TRUE, file.path(dir, "pairs"), some)
  expect_identical(as.array(on_file$point_p), call(TRUE, pairs = some)$point_p)
  # Two blocks of relabellings an image: their counts summed where they run.
  on_file <- call(TRUE, file.path(dir, "blocks"), nsim = 130)
  in_memory <- call(TRUE, nsim = 130)
  expect_identical(as.array(on_file$point_p), in_memory$point_p)
  expect_identical(as.array(on_file$point_side), in_memory$point_side)
  expect_identical(on_file$null_mean, in_memory$null_mean)
  for (plan in c("sequential", "multisession")) {
    if (plan == "multisession") future::plan(future::multisession, workers = 2)
    for (image in c(TRUE, FALSE)) {
      info <- paste(plan, image)
      in_memory <- call(image)
      path <- file.path(dir, paste0(plan, image))
      for (on_file in list(call(image, path), read_local_curves(path))) {
        expect_identical(as.array(on_file$point_p), in_memory$point_p, info = info)
        expect_identical(as.array(on_file$point_side), in_memory$point_side,
                         info = info)
        rest <- unclass(on_file)
        rest$file <- NULL
        for (field in c("point_p", "point_side")) rest[field] <- list(in_memory[[field]])
        expect_identical(rest, unclass(in_memory), info = info)
      }
    }
  }
  err <- expect_error(relabel_test(p$x, p$y, p$labels, breaks = c(0, 1), area = 100,
                                   nsim = 19, file = file.path(dir, "no")),
                      class = "tarnWeave_error_conflict")
  expect_identical(err$arg, "file")
})

test_that("only what is held counts against the memory limit", {
  path <- file.path(local_file_dir("curves-limit", future = FALSE), "curves")
  p <- file_pattern()
  old <- options(tarnWeave.memory_limit = 2e5)
  on.exit(options(old), add = TRUE)
  # 900 points x 3 labels x 3 bins is past the limit in memory; one image's
  # block, or one neighbour label's column, is not.
  call <- function(...) {
    local_curves(p$x, p$y, p$labels, breaks = c(0, 0.5, 1, 1.5), area = 100,
                 image = p$image, ...)
  }
  expect_error(call(), class = "tarnWeave_error_size")
  expect_identical(dim(call(file = path)$value), c(900L, 3L, 3L))
  expect_identical(dim(call(neighbours = "a")$value), c(900L, 1L, 3L))
})

test_that("regions of curves on file read the rows in blocks and equal those in memory", {
  path <- file.path(local_file_dir("curves-regions"), "curves")
  p <- file_pattern()
  # Points outside the window have no values: the complete rows are not
  # all the rows.
  call <- function(file = NULL) {
    suppressWarnings(local_curves(p$x, p$y, p$labels, breaks = c(0, 0.5, 1, 1.5),
                                  window = p$window, image = p$image, file = file))
  }
  in_memory <- call()
  on_file <- call(path)
  expect_true(anyNA(in_memory$value))
  # Blocks of a few rows; the sample smaller than the points, so that the
  # starts and the refinement on all points both run.
  opts <- options(tarnWeave.block_values = 1500)
  on.exit(options(opts), add = TRUE)
  cases <- list(
    list(k = 3, algorithm = "Lloyd", sample_size = 100),
    list(k = 4, algorithm = "Lloyd", iter.max = 2, sample_size = 100),
    list(k = 3, algorithm = "Forgy", scale = FALSE, labels = c("c", "a"), bins = 2:3),
    list(k = 3, sample_size = 100),
    list(k = 2, by = "image", algorithm = "Lloyd", sample_size = 60))
  regions <- function(curves, case) {
    said <- character(0)
    set.seed(3)
    out <- withCallingHandlers(do.call(curve_regions, c(list(curves), case)),
                               warning = function(w) {
                                 said <<- c(said, conditionMessage(w))
                                 invokeRestart("muffleWarning")
                               })
    list(out, said)
  }
  for (plan in c("sequential", "multisession")) {
    if (plan == "multisession") future::plan(future::multisession, workers = 2)
    for (i in seq_along(cases)) {
      # One clustering of the cohort runs here whatever the plan.
      if (plan == "multisession" && is.null(cases[[i]]$by)) next
      expect_identical(regions(on_file, cases[[i]]), regions(in_memory, cases[[i]]),
                       info = paste(plan, i))
    }
  }
  future::plan(future::sequential)

  # Lloyd's iterations on file never read more than a column, a block or
  # the sample at once.
  largest <- 0
  ns <- asNamespace("tarnWeave")
  read <- ns$value_rows
  unlockBinding("value_rows", ns)
  on.exit({
    assign("value_rows", read, envir = ns)
    lockBinding("value_rows", ns)
  }, add = TRUE)
  assign("value_rows", function(v, at, ...) {
    out <- read(v, at, ...)
    if (!is.array(v)) largest <<- max(largest, length(out))
    out
  }, envir = ns)
  regions(on_file, cases[[1]])
  expect_gt(largest, 0)
  expect_lte(largest, 1500)
  expect_lt(largest, length(in_memory$value) / 4)
})
