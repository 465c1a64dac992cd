# Three images of different sizes, their points interleaved in the input;
# image s3 has no "M" point and the largest integer label is missing there.
cohort <- function() {
  set.seed(11)
  side <- c(s1 = 20, s2 = 30, s3 = 25)
  image <- sample(rep(names(side), c(40, 60, 50)))
  n <- length(image)
  # Four decimals: the hull takes them as they are.
  x <- round(runif(n) * side[image], 4)
  y <- round(runif(n) * side[image], 4)
  type <- ifelse(image == "s3", sample(c("T", "B"), n, TRUE),
                 sample(c("T", "B", "M"), n, TRUE))
  windows <- lapply(side, function(s) list(x = c(0, s, s, 0), y = c(0, 0, s, s)))
  list(x = unname(x), y = unname(y), image = image,
       type = factor(type, levels = c("T", "B", "M")), windows = windows)
}

test_that("a cohort's curves are the curves of each image on its own", {
  p <- cohort()
  n <- length(p$x)
  one_hot <- outer(as.integer(p$type), 1:3, "==") * 0.5
  weights <- seq(0.5, 2, length.out = n)
  factor <- matrix(seq(0.8, 1.2, length.out = n * 2), n, 2)
  cases <- list(
    list(),
    list(transform = "standardised", complete = FALSE, include_self = TRUE),
    list(weights = weights),
    list(labels = one_hot),
    list(labels = as.integer(p$type)),
    list(area_factor = factor, edge_correction = FALSE))
  for (i in seq_along(cases)) {
    case <- cases[[i]]
    if (is.null(case$labels)) case$labels <- p$type
    call <- function(at, window) {
      args <- case
      args$labels <- if (is.matrix(case$labels)) case$labels[at, , drop = FALSE]
                     else case$labels[at]
      if (!is.null(case$weights)) args$weights <- case$weights[at]
      # Alone, image s3 would have two integer labels; the cohort has three.
      if (is.integer(case$labels)) args$n_labels <- 3L
      if (!is.null(case$area_factor)) {
        args$area_factor <- case$area_factor[at, , drop = FALSE]
      }
      do.call(local_curves, c(list(x = p$x[at], y = p$y[at], breaks = c(0, 2, 5),
                                   window = window), args))
    }
    all <- do.call(local_curves, c(list(x = p$x, y = p$y, breaks = c(0, 2, 5),
                                        window = p$windows, image = p$image),
                                   case))
    expect_s3_class(all, "local_curves")
    expect_identical(all$image, p$image)
    bin <- type <- FALSE
    for (id in names(p$windows)) {
      at <- which(p$image == id)
      one <- call(at, p$windows[[id]])
      expect_identical(all$value[at, , , drop = FALSE], one$value, info = i)
      expect_identical(all$point_used[at], one$point_used, info = i)
      bin <- bin | one$bin_used
      type <- type | one$label_used
      expect_identical(dim(one$value)[2], 3L)
    }
    expect_identical(all$bin_used, bin, info = i)
    expect_identical(all$label_used, type, info = i)
    expect_identical(all$x, p$x)
    if (!is.matrix(case$labels)) {
      expect_identical(as.integer(all$own_label), as.integer(case$labels))
    }
  }
})

test_that("one window serves every image, and per-image windows need every image", {
  p <- cohort()
  shared <- local_curves(p$x, p$y, p$type, c(0, 2, 5), window = p$windows$s2,
                         image = p$image)
  at <- which(p$image == "s1")
  expect_identical(shared$value[at, , , drop = FALSE],
                   local_curves(p$x[at], p$y[at], p$type[at], c(0, 2, 5),
                                window = p$windows$s2)$value)
  expect_error(local_curves(p$x, p$y, p$type, c(0, 2, 5),
                            window = p$windows[c("s1", "s2")], image = p$image),
               "has no window for image 's3'", fixed = TRUE,
               class = "tarnWeave_error_image")
})

test_that("values do not depend on the future plan, and progress counts images", {
  skip_if_not_installed("future")
  p <- cohort()
  run <- function() {
    list(curves = local_curves(p$x, p$y, p$type, c(0, 2, 5), window = p$windows,
                               image = p$image),
         hulls = concave_hull(p$x, p$y, image = p$image))
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  sequential <- run()
  future::plan(future::multisession, workers = 2)
  expect_identical(run(), sequential)

  skip_if_not_installed("progressr")
  future::plan(future::sequential)
  old_options <- options(progressr.enable = TRUE)
  on.exit(options(old_options), add = TRUE)
  updates <- 0
  withCallingHandlers(run(), progression = function(c) {
    if (identical(c$type, "update")) updates <<- updates + 1
  })
  expect_identical(updates, 6)
})

test_that("blocks coming back from workers by file land in their rows, and the files go", {
  skip_if_not_installed("future")
  p <- cohort()
  sorted <- order(p$image)
  handoffs <- function() Sys.glob(file.path(tempdir(), "tarnweave-blocks-*"))
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  before <- handoffs()
  # Images in runs (each block read straight into its rows) and
  # interleaved (scattered), with points outside their windows.
  orders <- list(runs = sorted, interleaved = seq_along(p$x))
  inner <- lapply(p$windows, function(w) {
    w$x[c(1, 4)] <- 1
    w
  })
  run <- function(at, window = inner) {
    suppressWarnings(local_curves(p$x[at], p$y[at], p$type[at], c(0, 2, 5),
                                  window = window, image = p$image[at]))
  }
  here <- lapply(orders, run)
  future::plan(future::multisession, workers = 2)
  for (name in names(orders)) {
    expect_identical(run(orders[[name]]), here[[name]], info = name)
  }
  far <- inner
  far$s2 <- list(x = c(100, 120, 120, 100), y = c(100, 100, 120, 120))
  expect_error(run(sorted, far), class = "tarnWeave_error_window")
  expect_setequal(handoffs(), before)
})

test_that("a cohort's curves are the same computed here or away", {
  skip_if_not_installed("future")
  p <- cohort()
  # Image s2's window leaves some of its points out: their rows stay NA.
  windows <- p$windows
  windows$s2 <- list(x = c(0, 20, 20, 0), y = c(0, 0, 30, 30))
  run <- function(at) {
    expect_warning(
      curves <- local_curves(p$x[at], p$y[at], p$type[at], c(0, 2, 5),
                             window = windows, image = p$image[at]),
      "outside the window", class = "tarnWeave_warning_outside")
    curves
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  # Interleaved images write rows apart; sorted ones consecutive rows.
  for (at in list(seq_along(p$x), order(p$image))) {
    future::plan(future::sequential)
    here <- run(at)
    expect_identical(is.na(here$value[, 1, 1]),
                     p$image[at] == "s2" & p$x[at] > 20)
    future::plan(future::multisession, workers = 2)
    expect_identical(run(at), here)
  }
})

test_that("tasks run in order here and away, one each or in runs per worker", {
  skip_if_not_installed("future")
  map <- tarnWeave:::cohort_map
  square <- function(task, plus) task^2 + plus
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  want <- as.list((1:5)^2 + 1)
  expect_identical(map(as.list(1:5), square, plus = 1), want)
  expect_identical(map(function(k) k, square, plus = 1, ids = letters[1:5]), want)
  expect_identical(tarnWeave:::task_runs(5, 2), list(1:3, 4:5))
  expect_identical(tarnWeave:::task_runs(2, 4), list(1L, 2L))
  future::plan(future::multisession, workers = 2)
  for (per_worker in list(NULL, 1, 2)) {
    expect_identical(map(function(k) k, square, plus = 1, ids = letters[1:5],
                         per_worker = per_worker), want)
  }
  expect_error(map(as.list(1:3), function(task) stop("task ", task, " failed")),
               "task [1-3] failed")
})

test_that("image groups hold each image's points, in the order of the ids", {
  cases <- list(
    runs = rep(c("b", "a", "c"), c(3, 2, 4)),
    interleaved = c("b", "a", "b", "c", "a"),
    numbers = rep(c(10, 2, 2.5), c(2, 1, 2)),
    integers = rep(c(3L, 1L), c(2, 3)),
    zeros = c(0, -0, 1),
    encodings = c("caf\u00e9", iconv("caf\u00e9", "UTF-8", "latin1"), "b"),
    unused_levels = factor(rep(c("x", "y"), c(2, 3)), levels = c("z", "y", "x")),
    one = "a")
  for (name in names(cases)) {
    image <- cases[[name]]
    ids <- if (is.factor(image)) droplevels(image) else factor(image)
    expect_identical(tarnWeave:::image_groups(image),
                     split(seq_along(image), ids), info = name)
  }
})

test_that("summary = TRUE is the summary of the curves, computed image by image", {
  p <- cohort()
  n <- length(p$x)
  # Some points outside image s2's window (NA values), an unused factor
  # level, memberships, and values left NA where nothing was computed.
  windows <- p$windows
  windows$s2 <- list(x = c(0, 20, 20, 0), y = c(0, 0, 30, 30))
  type <- factor(p$type, levels = c("M", "Z", "T", "B"))
  member <- cbind(T = (p$type == "T") * 0.5, B = p$x / 30, M = 0)
  cases <- list(
    list(labels = type, window = windows),
    list(labels = type, window = windows, complete = FALSE,
         transform = "standardised"),
    list(labels = member, area = 600, weights = seq(0.5, 2, length.out = n)),
    list(labels = as.integer(p$type), area = 600,
         image = factor(p$image, levels = c("s3", "zz", "s1", "s2"))))
  run <- function(args) suppressWarnings(do.call(local_curves, args))
  old <- if (requireNamespace("future", quietly = TRUE)) {
    future::plan(future::sequential)
  }
  if (!is.null(old)) on.exit(future::plan(old), add = TRUE)
  for (i in seq_along(cases)) {
    args <- c(list(x = p$x, y = p$y, breaks = c(0, 2, 5)), cases[[i]])
    if (is.null(args$image)) args$image <- p$image
    means <- run(c(args, summary = TRUE))
    expect_identical(means, summary(run(args), by = "image"), info = i)
    if (!is.null(old) && i %in% c(1, 3)) {
      future::plan(future::multisession, workers = 2)
      expect_identical(run(c(args, summary = TRUE)), means, info = i)
      future::plan(future::sequential)
    }
    args$image <- NULL
    if (identical(args$window, windows)) {
      # Without images, the windows by image are rings of one window, and
      # they overlap.
      expect_error(run(args), "rings 1 and 2 meet",
                   class = "tarnWeave_error_window")
      args$window <- windows$s1
    }
    expect_identical(run(c(args, summary = TRUE)), summary(run(args)), info = i)
  }
  expect_error(local_curves(p$x, p$y, p$type, c(0, 2), area = 1, summary = NA),
               "'summary' must be TRUE or FALSE", class = "tarnWeave_error_type")
})

test_that("nearest labels answer each query within its own image", {
  p <- cohort()
  # The query sits on a point of s2 but belongs to s1 (or to no image).
  on_s2 <- which(p$image == "s2")[1]
  qx <- c(p$x[on_s2], p$x[on_s2], 5)
  qy <- c(p$y[on_s2], p$y[on_s2], 5)
  q_image <- c("s1", "s9", "s2")
  found <- nearest_labels(p$x, p$y, p$type, qx, qy, image = p$image,
                          qimage = q_image)
  in_s1 <- p$image == "s1"
  in_s2 <- p$image == "s2"
  expected <- factor(c(
    as.character(nearest_labels(p$x[in_s1], p$y[in_s1], p$type[in_s1], qx[1], qy[1])),
    NA,
    as.character(nearest_labels(p$x[in_s2], p$y[in_s2], p$type[in_s2], 5, 5))),
    levels(p$type))
  expect_identical(found, expected)
  codes <- nearest_labels(p$x, p$y, as.integer(p$type), qx, qy, image = p$image,
                          qimage = q_image)
  expect_identical(codes, as.integer(expected))
})

test_that("concave hulls come one per image, named by image", {
  p <- cohort()
  hulls <- concave_hull(p$x, p$y, image = p$image)
  expect_identical(names(hulls), c("s1", "s2", "s3"))
  for (id in names(hulls)) {
    at <- p$image == id
    expect_identical(hulls[[id]], concave_hull(p$x[at], p$y[at]))
  }
  skip_if_not_installed("sf")
  polygons <- concave_hull(p$x, p$y, image = p$image, as = "sf")
  expect_s3_class(polygons, "sfc_POLYGON")
  expect_identical(names(polygons), names(hulls))
  expect_identical(unclass(polygons[[2]])[[1]], hulls[["s2"]])
})

test_that("a cohort without points gives the empty result", {
  empty <- local_curves(numeric(0), numeric(0),
                        factor(character(0), levels = c("a", "b")), c(0, 1),
                        area = 1, image = character(0))
  expect_identical(dim(empty$value), c(0L, 2L, 1L))
  expect_output(print(empty), "0 points x 2 labels x 1 bins")
})

test_that("image blocks land in their rows of the table", {
  tw <- asNamespace("tarnWeave")
  table <- tw$pointTableR(c(3L, 2L))
  expect_identical(dim(table), c(3L, 2L))
  tw$putPointBlockR(table, c(1, 2, 10, 20), c(3L, 1L), 2L)
  tw$putPointBlockR(table, c(3, 30), 2L, 2L)
  expect_identical(as.vector(table), c(2, 3, 1, 20, 30, 10))
  cases <- list(
    list(rows = c(3L, 3L), message = "row 3 comes twice"),
    list(rows = c(0L, 1L), message = "'rows' must lie in 1..3: element 1"),
    list(rows = c(1L, NA), message = "'rows' must lie in 1..3: element 2"),
    list(rows = 1L, message = "'block' must hold 2 values, not 4"))
  for (case in cases) {
    expect_error(tw$putPointBlockR(table, c(1, 2, 3, 4), case$rows, 2L),
                 case$message, fixed = TRUE, info = case$message)
  }
  expect_error(tw$putPointBlockR(1:6, c(1, 2), 1L, 2L), "must be a double vector")
  expect_error(tw$putPointBlockR(table, c(1, 2), 1L, 4L), "whole rows of 4")
  expect_error(tw$pointTableR(c(2L, -1L)), "none negative")
})

test_that("curves written into a cohort's table are those of the image alone", {
  tw <- asNamespace("tarnWeave")
  set.seed(3)
  x <- runif(30)
  y <- runif(30)
  labels <- sample(1:2, 30, TRUE)
  args <- list(labels, 2L, c(0, 0.2, 0.4), c(0.2, 0.4), rep(1, 30), c(1, 2),
               matrix(0, 0, 0), "complete", "sqrt_difference", FALSE)
  alone <- do.call(tw$localCurvesRequestR, c(list(x, y), args))
  for (rows in list(11:40, sample(40, 30))) {
    table <- tw$pointTableR(c(40L, 2L, 2L))
    table[] <- -1
    flags <- do.call(tw$localCurvesIntoR, c(list(table, rows, x, y), args))
    expect_identical(table[rows, , ], alone$value)
    expect_true(all(table[-rows, , ] == -1))
    expect_identical(flags, alone[c("cell", "bin", "type")])
  }
  expect_error(do.call(tw$localCurvesIntoR, c(list(table, 1:29, x, y), args)),
               "'rows' must have the same length as 'x'")
  expect_error(do.call(tw$localCurvesIntoR, c(list(table[1:10], 1:30, x, y), args)),
               "whole rows of 4")
})
