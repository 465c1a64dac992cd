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
  skip_if_not_installed("future.apply")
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

test_that("image blocks are written once into the table, each row exactly once", {
  blocks <- list(c(1, 2, 10, 20), c(3, 30))
  rows <- list(c(3L, 1L), 2L)
  expect_identical(tarnWeave:::scatterPointBlocksR(blocks, rows, 3, 2L),
                   c(2, 3, 1, 20, 30, 10))
  cases <- list(
    list(rows = list(c(3L, 1L), 1L), message = "row 1 comes twice"),
    list(rows = list(c(3L, 1L), 4L), message = "must lie in 1..nOut"),
    list(rows = list(c(3L, 2L), integer(0)), message = "row 1 comes in no block"))
  for (case in cases) {
    expect_error(tarnWeave:::scatterPointBlocksR(blocks, case$rows, 3, 2L),
                 case$message, fixed = TRUE, info = case$message)
  }
  expect_error(tarnWeave:::scatterPointBlocksR(list(1:2), list(1L), 1, 2L),
               "block 1 must hold 2 doubles")
  expect_error(tarnWeave:::scatterPointBlocksR(list(1, c(2, 3)), list(1L, 2L), 2, 1L),
               "block 2 must hold 1 doubles")
})
