breaks <- c(0, 0.02, 0.05, 0.08, 0.12)
fine_r <- seq(0, 0.12, by = 1e-6)

test_that("uncorrected and border estimates equal spatstat's Kcross", {
  skip_if_not_installed("spatstat.explore")
  windows <- pattern_windows()
  for (shape in names(windows)) {
    window <- windows[[shape]]
    p <- labelled_pattern(window, 500)
    X <- as_ppp(p, window)
    at <- grid_index(fine_r, breaks[-1])
    for (correction in c("none", "border")) {
      got <- cross_curves(p$x, p$y, p$labels, breaks, window = window,
                          correction = correction)
      column <- if (correction == "none") "un" else "border"
      worst <- 0
      for (a in levels(p$labels)) for (b in levels(p$labels)) {
        want <- spatstat.explore::Kcross(X, a, b, r = fine_r,
                                         correction = correction)[[column]][at]
        worst <- max(worst, max_relative(got$K[1, a, b, ], want))
      }
      expect_lt(worst, 1e-10, label = paste(shape, correction))
    }
  }
})

test_that("every estimator follows its formula, with weights and memberships", {
  window <- pattern_windows()$holed
  p <- labelled_pattern(window, 150, seed = 4)
  n <- length(p$x)
  member <- cbind(a = runif(n), b = runif(n) * (p$labels != "a"), c = 0.5)
  w <- seq(0.5, 1.5, length.out = n)
  rw <- tarnWeave:::read_window(window)
  area <- attr(rw, "area")
  d <- as.matrix(dist(cbind(p$x, p$y)))
  boundary <- tarnWeave:::window_points(p$x, p$y, rw, TRUE)$distance
  share <- disc_window_share(p$x, p$y, breaks[-1], window)
  lambda <- cbind(a = 100 + 50 * p$x, b = 80 + 60 * p$y, c = 120)
  u <- member * w
  U <- colSums(u)
  for (correction in c("none", "border", "share", "inhomogeneous share")) {
    inhomogeneous <- correction == "inhomogeneous share"
    got <- cross_curves(p$x, p$y, member, breaks, weights = w, window = window,
                        correction = if (inhomogeneous) "share" else correction,
                        intensity = if (inhomogeneous) lambda)
    for (m in seq_along(breaks[-1])) {
      r <- breaks[m + 1]
      near <- (d <= r) - diag(n)
      counts <- near %*% u
      K <- switch(correction,
        none = area * crossprod(u, counts) / (outer(U, U) - crossprod(u)),
        border = {
          far <- boundary >= r
          area * crossprod(u[far, ], counts[far, ]) /
            outer(colSums(u[far, ]), U)
        },
        share = area * U * crossprod(u, counts) /
          ((outer(U, U) - crossprod(u)) * colSums(u * share[, m])),
        "inhomogeneous share" = {
          v <- u / lambda
          crossprod(v, near %*% v) * colSums(v) / (area * colSums(v * share[, m]))
        })
      expect_equal(unname(got$K[1, , , m]), unname(K), tolerance = 1e-12,
                   info = paste(correction, r))
    }
  }
})

test_that("labels, scaled weights, memberships and images give the same functions", {
  window <- pattern_windows()$rectangle
  p <- labelled_pattern(window, 300, seed = 2)
  n <- length(p$x)
  one_hot <- outer(as.integer(p$labels), 1:3, "==") + 0
  colnames(one_hot) <- levels(p$labels)
  q <- labelled_pattern(window, 200, seed = 3)
  for (correction in c("none", "border", "share")) {
    plain <- cross_curves(p$x, p$y, p$labels, breaks, window = window,
                          correction = correction)
    expect_equal(cross_curves(p$x, p$y, p$labels, breaks, weights = rep(2, n),
                              window = window, correction = correction)$K,
                 plain$K, tolerance = 1e-13, info = correction)
    expect_equal(cross_curves(p$x, p$y, one_hot, breaks, window = window,
                              correction = correction)$K,
                 plain$K, tolerance = 1e-13, info = correction)
    other <- cross_curves(q$x, q$y, q$labels, breaks, window = window,
                          correction = correction)
    both <- cross_curves(c(q$x, p$x), c(q$y, p$y), c(q$labels, p$labels),
                         breaks, window = window, correction = correction,
                         image = rep(c("q", "p"), c(200, n)))
    expect_identical(dimnames(both$K)$image, c("p", "q"))
    expect_identical(both$K["p", , , , drop = FALSE][1, , , ], plain$K[1, , , ])
    expect_identical(both$K["q", , , , drop = FALSE][1, , , ], other$K[1, , , ])
  }
})

test_that("each image of a cohort has the functions it has alone", {
  # Images computed together: two share a window, one has a holed window
  # and a point outside it, one lacks label "c"; weights, memberships and
  # intensities, every correction, with and without pairs.
  windows <- pattern_windows()
  w <- list(p = windows$rectangle, q = windows$holed, r = windows$rectangle,
            s = windows$rectangle)
  parts <- lapply(1:4, function(k) {
    labelled_pattern(w[[k]], 60 + 20 * k, seed = 20 + k)
  })
  parts[[2]]$x[1] <- 0.3
  parts[[2]]$y[1] <- 0.3
  parts[[4]]$labels[parts[[4]]$labels == "c"] <- "a"
  ids <- rep(names(w), vapply(parts, function(p) length(p$x), 1L))
  x <- unlist(lapply(parts, `[[`, "x"))
  y <- unlist(lapply(parts, `[[`, "y"))
  labels <- factor(unlist(lapply(parts, function(p) as.character(p$labels))))
  set.seed(3)
  n <- length(x)
  weights <- runif(n, 0.5, 2)
  members <- outer(as.integer(labels), 1:3, "==") * runif(n, 0.3, 1)
  colnames(members) <- levels(labels)
  lambda <- matrix(runif(3 * n, 50, 150), n)
  settings <- list(list(), list(weights = weights), list(labels = members),
                   list(intensity = lambda), list(pairs = c("b", "c")),
                   list(weights = weights, pairs = rbind(c("a", "a"), c("c", "b"))))
  for (correction in c("share", "border", "none")) {
    for (setting in settings) {
      call <- function(at, image = NULL, window) {
        args <- list(x = x[at], y = y[at], labels = labels[at], breaks = breaks,
                     window = window, correction = correction, image = image)
        for (name in names(setting)) {
          v <- setting[[name]]
          args[[name]] <- if (name == "pairs") v else if (is.matrix(v))
            v[at, , drop = FALSE] else v[at]
        }
        suppressWarnings(do.call(cross_curves, args))
      }
      info <- paste(correction, paste(names(setting), collapse = "+"))
      all <- call(seq_len(n), ids, w)
      for (id in names(w)) {
        alone <- call(which(ids == id), window = w[[id]])
        expect_identical(all$K[id, , , ], alone$K[1, , , ], info = paste(info, id))
        expect_identical(all$total[id, ], alone$total[1, ], info = paste(info, id))
        expect_identical(all$area[[id]], unname(alone$area), info = paste(info, id))
      }
      expect_identical(all$n_outside, 1)
    }
  }
})

test_that("every pattern of a list keeps its place, one without points too", {
  skip_if_not_installed("spatstat.geom")
  W <- spatstat.geom::owin(c(0, 1), c(0, 1))
  pattern <- function(n, types, seed) {
    set.seed(seed)
    spatstat.geom::ppp(runif(n), runif(n), window = W,
                       marks = factor(sample(types, n, TRUE), levels = c("a", "b")))
  }
  none <- pattern(0, "a", 1)
  patterns <- list(e1 = none, p = pattern(40, c("a", "b"), 2), e2 = none,
                   q = pattern(30, "a", 3), e3 = none)
  full <- c("p", "q")
  empty <- c("e1", "e2", "e3")
  settings <- list(list(), list(pairs = c("b", "a")), list(intensity = TRUE))
  for (correction in c("share", "border", "none")) {
    for (setting in settings) {
      call <- function(x) {
        lambda <- if (isTRUE(setting$intensity)) {
          matrix(100, sum(vapply(x, spatstat.geom::npoints, 1L)), 2)
        }
        cross_curves(x, breaks, correction = correction, pairs = setting$pairs,
                     intensity = lambda)
      }
      info <- paste(correction, names(setting))
      all <- call(patterns)
      some <- call(patterns[full])
      expect_identical(all$ids, names(patterns), info = info)
      expect_identical(images(all)$image, names(patterns), info = info)
      expect_identical(all$K[full, , , , drop = FALSE], some$K, info = info)
      # An image without points lacks every label: its values are those of
      # q's pairs centred on the label it lacks.
      lacking <- all$K["q", "b", "a", 1]
      expect_true(if (isTRUE(setting$intensity) && correction == "none")
        identical(lacking, 0) else is.na(lacking), info = info)
      expect_true(all(all$K[empty, , , ] %in% lacking), info = info)
      expect_true(all(all$total[empty, ] == 0), info = info)
      expect_identical(unname(all$area[empty]), rep(1, 3), info = info)
    }
  }
})

test_that("K does not depend on the scale of weights or memberships, however far from 1", {
  window <- pattern_windows()$rectangle
  p <- labelled_pattern(window, 120, seed = 5)
  n <- length(p$x)
  w <- seq(0.5, 2, length.out = n)
  member <- cbind(a = w, b = rev(w), c = (p$labels == "c") + 0)
  plain <- cross_curves(p$x, p$y, p$labels, breaks, weights = w, window = window)
  mixed <- cross_curves(p$x, p$y, member, breaks, window = window)
  for (s in c(2^-900, 2^40, 1e-160, 1e-300, 1e153, 1e300)) {
    got <- cross_curves(p$x, p$y, p$labels, breaks, weights = w * s,
                        window = window)
    # A power of two changes no bit.
    tol <- if (log2(s) == round(log2(s))) 0 else 1e-13
    expect_equal(got$K, plain$K, tolerance = tol, info = s)
    expect_equal(got$total, plain$total * s, tolerance = 1e-15, info = s)
    by_column <- member %*% diag(c(s, 1, 1 / s))
    colnames(by_column) <- colnames(member)
    expect_equal(cross_curves(p$x, p$y, by_column, breaks, window = window)$K,
                 mixed$K, tolerance = max(tol, 1e-13), info = s)
  }
})

test_that("points outside the window are left out, with one warning", {
  window <- pattern_windows()$holed
  p <- labelled_pattern(window, 200, seed = 5)
  inside <- cross_curves(p$x, p$y, p$labels, breaks, window = window)
  # One point in the hole, one beyond the outline.
  expect_warning(
    out <- cross_curves(c(p$x, 0.3, 2), c(p$y, 0.3, 2),
                        factor(c(as.character(p$labels), "a", "b")), breaks,
                        window = window),
    "2 points lie outside", class = "tarnWeave_warning_outside")
  expect_identical(out$K, inside$K)
  expect_identical(out$n_outside, 2)
})

test_that("the inhomogeneous estimates equal spatstat's Kcross.inhom", {
  skip_if_not_installed("spatstat.explore")
  for (window in pattern_windows()) {
    p <- labelled_pattern(window, 400, seed = 6)
    X <- as_ppp(p, window)
    # A smooth intensity per label, known at every point.
    lambda <- cbind(a = 300 * exp(p$x), b = 200 * (1 + p$y), c = 250 + 0 * p$x)
    at <- grid_index(fine_r, breaks[-1])
    for (correction in c("none", "border")) {
      got <- cross_curves(p$x, p$y, p$labels, breaks, window = window,
                          correction = correction, intensity = lambda)
      column <- if (correction == "none") "un" else "border"
      worst <- 0
      for (a in levels(p$labels)) for (b in levels(p$labels)) {
        want <- spatstat.explore::Kcross.inhom(
          X, a, b, lambdaI = lambda[p$labels == a, a],
          lambdaJ = lambda[p$labels == b, b], r = fine_r,
          correction = correction)[[column]][at]
        worst <- max(worst, max_relative(got$K[1, a, b, ], want))
      }
      expect_lt(worst, 1e-10, label = correction)
    }
  }
})

test_that("the result converts to a data frame, a spatstat fv and plots", {
  window <- pattern_windows()$rectangle
  p <- labelled_pattern(window, 200, seed = 7)
  cc <- cross_curves(p$x, p$y, p$labels, breaks, window = window,
                     correction = "border")
  df <- as.data.frame(cc)
  expect_identical(names(df), c("label_from", "label_to", "r", "K", "L", "theo",
                                "correction"))
  expect_identical(nrow(df), 9L * 4L)
  row <- df[df$label_from == "b" & df$label_to == "c" & df$r == 0.05, ]
  expect_identical(row$K, cc$K[1, "b", "c", "0.05"])
  expect_equal(row$L, sqrt(row$K / pi))
  expect_equal(row$theo, pi * 0.05^2)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(cc, main = "pooled", ylim = c(-0.05, 0.05)))
  expect_invisible(plot(cc, what = "K", label_from = "a"))
  both <- cross_curves(p$x, p$y, p$labels, breaks, window = window,
                       image = rep(c("p", "q"), 100))
  expect_invisible(plot(both, label_to = c("b", "c")))
  df <- as.data.frame(both)
  expect_identical(names(df)[1:3], c("image", "label_from", "label_to"))
  expect_identical(df$K[df$image == "q" & df$label_from == "a" &
                          df$label_to == "c"], unname(both$K["q", "a", "c", ]))
  # A label or image picked twice is refused (it would name two slices
  # alike); no image leaves an empty table whose factors are still factors.
  expect_error(both[label_from = c("a", "a")], "more than once",
               class = "tarnWeave_error_value")
  expect_error(both[image = c("q", "q")], "more than once",
               class = "tarnWeave_error_value")
  expect_error(both[image = mean], "'image' must be image ids",
               class = "tarnWeave_error_type")
  once <- both[label_from = "a", image = "q"]
  expect_identical(once$K, both$K["q", "a", , , drop = FALSE])
  expect_identical(levels(as.data.frame(once)$image), "q")
  none <- as.data.frame(both[image = character(0)])
  expect_identical(nrow(none), 0L)
  expect_identical(levels(none$label_from), character(0))
  skip_if_not_installed("spatstat.explore")
  fv <- spatstat.explore::as.fv(cc[label_from = "b", label_to = "c"])
  expect_s3_class(fv, "fv")
  expect_identical(fv$border, unname(cc$K[1, "b", "c", ]))
  L <- spatstat.explore::eval.fv(sqrt(fv / pi))
  expect_equal(L$border, sqrt(fv$border / pi))
  expect_silent(plot(fv))
  expect_error(spatstat.explore::as.fv(cc), class = "tarnWeave_error_shape")
})

test_that("bad calls are refused naming the argument", {
  window <- pattern_windows()$rectangle
  p <- labelled_pattern(window, 50, seed = 8)
  cases <- list(
    list(list(correction = "ripley"), "correction", "value"),
    list(list(window = NULL), "window", "missing"),
    list(list(window = NULL, correction = "none"), "area", "missing"),
    list(list(intensity = matrix(1, 3, 3)), "intensity", "shape"),
    list(list(intensity = matrix(-1, 50, 3)), "intensity", "value"),
    list(list(breaks = c(0.1, 0.05)), "breaks", "value"))
  base <- list(x = p$x, y = p$y, labels = p$labels, breaks = breaks,
               window = window)
  for (k in seq_along(cases)) {
    args <- utils::modifyList(base, cases[[k]][[1]], keep.null = TRUE)
    cnd <- tryCatch(do.call(cross_curves, args), error = function(e) e)
    expect_s3_class(cnd, paste0("tarnWeave_error_", cases[[k]][[3]]))
    expect_identical(cnd$arg, cases[[k]][[2]], info = conditionMessage(cnd))
  }
  cc <- cross_curves(p$x, p$y, p$labels, breaks, window = window)
  expect_error(cc[label_from = "z"], class = "tarnWeave_error_value")
  expect_error(cc[image = "p"], class = "tarnWeave_error_conflict")
})

# K the long way: the per-point counts of local_curves(transform = "count")
# of the points inside the window, summed by each centre's label with the
# estimators' formulas.
k_from_counts <- function(x, y, labels, breaks, window, correction,
                          weights = NULL, intensity = NULL) {
  rw <- tarnWeave:::read_window(window)
  inside <- tarnWeave:::points_in_window(x, y, rw)
  x <- x[inside]
  y <- y[inside]
  labels <- if (is.matrix(labels)) labels[inside, , drop = FALSE] else
    labels[inside]
  w <- if (is.null(weights)) rep(1, length(x)) else weights[inside]
  lambda <- if (!is.null(intensity)) intensity[inside, , drop = FALSE]
  counts <- local_curves(x, y, labels, breaks, weights = w, area = 1,
                         transform = "count", intensity = lambda)$value
  u <- if (is.matrix(labels)) unname(labels) else
    outer(as.integer(labels), seq_len(nlevels(labels)), "==") + 0
  u <- u * w
  if (!is.null(lambda)) u <- ifelse(u > 0, u / lambda, 0)
  U <- colSums(u)
  A <- attr(rw, "area")
  d <- tarnWeave:::window_points(x, y, rw, TRUE)$distance
  radii <- breaks[-1]
  share <- disc_window_share(x, y, radii, window)
  out <- array(NA_real_, c(ncol(u), ncol(u), length(radii)))
  for (m in seq_along(radii)) {
    r <- radii[m]
    counted <- crossprod(u, counts[, , m])
    far <- d >= r
    K <- if (is.null(lambda)) switch(correction,
      none = A * counted / (outer(U, U) - crossprod(u)),
      border = A * crossprod(u[far, , drop = FALSE], counts[far, , m]) /
        outer(colSums(u[far, , drop = FALSE]), U),
      share = A * U * counted /
        ((outer(U, U) - crossprod(u)) * colSums(u * share[, m]))) else
      switch(correction,
        none = counted / A,
        border = crossprod(u[far, , drop = FALSE], counts[far, , m]) /
          colSums(u[far, , drop = FALSE]),
        share = counted * U / (A * colSums(u * share[, m])))
    out[, , m] <- ifelse(is.finite(K), K, NA)
  }
  out
}

test_that("the pooled pairs give the K of the per-point counts", {
  holed <- pattern_windows()$holed
  p <- labelled_pattern(holed, 400, seed = 11)
  n <- length(p$x)
  w <- seq(0.2, 2, length.out = n)
  member <- cbind(a = runif(n), b = runif(n) * (p$labels != "a"), c = 0.5)
  lambda <- cbind(a = 300 * exp(p$x), b = 200 * (1 + p$y), c = 250 + 0 * p$x)
  # A unit lattice, whose distances 1, sqrt(2) and 2 fall exactly on breaks.
  grid <- expand.grid(x = 0:9 + 0.5, y = 0:9 + 0.5)
  square10 <- list(list(x = c(0, 10, 10, 0), y = c(0, 0, 10, 10)))
  # A cluster with one point 1e9 away, in a window long enough for both.
  far_x <- c(p$x[1:300], 1e9)
  far_y <- c(p$y[1:300], 0.5)
  long <- list(list(x = c(-1, 1e9 + 1, 1e9 + 1, -1), y = c(-1, -1, 2, 2)))
  cases <- list(
    labels = list(x = p$x, y = p$y, labels = p$labels, window = holed),
    weights = list(x = p$x, y = p$y, labels = p$labels, window = holed,
                   weights = w),
    memberships = list(x = p$x, y = p$y, labels = member, window = holed,
                       weights = w),
    intensity = list(x = p$x, y = p$y, labels = p$labels, window = holed,
                     intensity = lambda),
    intensity_memberships = list(x = p$x, y = p$y, labels = member,
                                 window = holed, weights = w,
                                 intensity = lambda),
    outside = list(x = c(p$x, 0.3, 2, 0.25), y = c(p$y, 0.3, 2, 0.35),
                   labels = factor(c(as.character(p$labels), "a", "b", "c")),
                   window = holed),
    lattice = list(x = grid$x, y = grid$y,
                   labels = factor(rep(c("a", "b", "c"), length.out = 100)),
                   window = square10, breaks = c(0, 1, sqrt(2), 2, 3)),
    one_bin = list(x = p$x, y = p$y, labels = member, window = holed,
                   breaks = c(0, 0.1)),
    outlier = list(x = far_x, y = far_y,
                   labels = factor(c(as.character(p$labels[1:300]), "b")),
                   window = long))
  for (name in names(cases)) {
    case <- cases[[name]]
    b <- if (is.null(case$breaks)) breaks else case$breaks
    for (correction in c("none", "border", "share")) {
      got <- suppressWarnings(cross_curves(
        case$x, case$y, case$labels, b, weights = case$weights,
        window = case$window, correction = correction,
        intensity = case$intensity))
      want <- k_from_counts(case$x, case$y, case$labels, b, case$window,
                            correction, case$weights, case$intensity)
      expect_equal(as.vector(got$K), as.vector(want), tolerance = 1e-12,
                   info = paste(name, correction))
    }
  }
  # Each image of a cohort is its own pattern.
  q <- labelled_pattern(holed, 250, seed = 12)
  both <- cross_curves(c(p$x, q$x), c(p$y, q$y), c(p$labels, q$labels),
                       breaks, window = holed, correction = "border",
                       image = rep(c("p", "q"), c(n, 250)))
  expect_equal(as.vector(both$K["q", , , ]),
               as.vector(k_from_counts(q$x, q$y, q$labels, breaks, holed,
                                       "border")), tolerance = 1e-12)
})

test_that("the pooled-pairs routine refuses what it would read out of bounds", {
  x <- c(0, 0.1, 0.3)
  y <- c(0, 0.2, 0.1)
  ok <- list(x = x, y = y, memberStart = integer(0), memberLabel = 1:3,
             centreWeight = rep(1, 3), neighbourWeight = rep(1, 3),
             nLabels = 3L, breaks = c(0, 0.1, 0.3), reach = integer(0),
             pairWanted = logical(0), imageStart = integer(0))
  call <- function(args) do.call(tarnWeave:::crossPairsR, unname(args))
  expect_identical(dim(call(ok)), c(3L, 3L, 2L))
  # Two images: the first point alone, the other two together.
  two <- call(utils::modifyList(ok, list(imageStart = c(0L, 1L, 3L))))
  expect_identical(dim(two), c(3L, 3L, 2L, 2L))
  expect_identical(two[, , , 1], array(0, c(3, 3, 2)))
  expect_identical(two[, , , 2], call(utils::modifyList(
    ok, list(x = x[2:3], y = y[2:3], memberLabel = 2:3, centreWeight = c(1, 1),
             neighbourWeight = c(1, 1)))))
  cases <- list(
    list(list(y = y[1:2]), "'y' must have the same length"),
    list(list(x = c(0, NA, 1)), "'x' must be finite"),
    list(list(memberLabel = c(1L, 4L, 1L)), "'labels' must lie in 1..3"),
    list(list(memberLabel = 1:2), "'labels' has 2 values"),
    list(list(centreWeight = 1), "'centreWeight' has 1 values"),
    list(list(neighbourWeight = c(1, NaN, 1)), "must be finite: entry 2"),
    list(list(nLabels = 0L), "'nLabels' must be from 1"),
    list(list(breaks = 0.1), "at least two values"),
    list(list(breaks = c(0, 0.2, 0.1)), "must not decrease"),
    list(list(breaks = c(0, Inf)), "must be finite"),
    list(list(reach = c(0L, 3L, 1L)), "'reach' must hold numbers of bins"),
    list(list(reach = 1L), "'reach' must have the same length"),
    list(list(memberStart = c(0L, 1L, 2L)), "'memberStart' must have"),
    list(list(memberStart = c(0L, 2L, 1L, 3L)), "must not decrease"),
    list(list(memberStart = c(0L, 1L, 2L, 5L)), "'centreWeight' has 3 values"),
    list(list(imageStart = c(0L, 2L)), "'imageStart' must run from 0 to length(x)"),
    list(list(imageStart = c(0L, 2L, 1L, 3L)), "'imageStart' must not decrease"))
  for (case in cases) {
    expect_error(call(utils::modifyList(ok, case[[1]])), case[[2]],
                 fixed = TRUE, info = case[[2]])
  }
})

test_that("some label pairs are the full call's values, NA elsewhere", {
  w <- pattern_windows()$holed
  p <- labelled_pattern(w, 900, labels = c("a", "b", "c", "d"), seed = 6)
  image <- rep(1:3, each = 300)
  breaks <- seq(0, 0.15, by = 0.03)
  pairs <- list(c("a", "b"), c(3, 3),
                rbind(c("a", "c"), c("c", "a"), c("d", "b")),
                data.frame(from = c("b", "b"), to = c("a", "d")))
  for (correction in c("share", "border", "none")) {
    full <- cross_curves(p$x, p$y, p$labels, breaks, window = w, image = image,
                         correction = correction)
    for (asked in pairs) {
      some <- cross_curves(p$x, p$y, p$labels, breaks, window = w,
                           image = image, correction = correction, pairs = asked)
      names <- dimnames(some$K)
      wanted <- outer(names$label_from, names$label_to, paste) %in%
        paste(some$pairs[, 1], some$pairs[, 2])
      info <- paste(correction, paste(unlist(asked), collapse = ","))
      K <- full$K[, names$label_from, names$label_to, , drop = FALSE]
      at <- array(rep(wanted, each = 3), dim(K))
      expect_identical(some$K[at], K[at], info = info)
      expect_true(all(is.na(some$K[!at])), info = info)
      expect_identical(some$total, full$total)
    }
  }
  expect_identical(unname(some$pairs), rbind(c("b", "a"), c("b", "d")))
  # Other weights, memberships and intensities: equal to rounding.
  set.seed(8)
  n <- length(p$x)
  members <- outer(as.integer(factor(p$labels)), 1:4, "==") * runif(n, 0.3, 1)
  colnames(members) <- c("a", "b", "c", "d")
  for (setting in list(list(weights = runif(n, 0.5, 2)), list(labels = members),
                       list(intensity = matrix(runif(4 * n, 50, 150), n)))) {
    args <- utils::modifyList(list(x = p$x, y = p$y, labels = p$labels,
                                   breaks = breaks, window = w, image = image),
                              setting)
    full <- do.call(cross_curves, args)
    some <- do.call(cross_curves, c(args, list(pairs = c("c", "a"))))
    expect_equal(some$K[, "c", "a", ], full$K[, "c", "a", ], tolerance = 1e-13,
                 info = names(setting))
  }
  # An image without a label of the asked pair sums no pairs: K is NA there.
  lacking <- p$labels
  lacking[image == 2 & lacking == "b"] <- "a"
  for (correction in c("share", "border", "none")) {
    full <- cross_curves(p$x, p$y, lacking, breaks, window = w, image = image,
                         correction = correction)
    some <- cross_curves(p$x, p$y, lacking, breaks, window = w, image = image,
                         correction = correction, pairs = c("a", "b"))
    expect_identical(some$K[, "a", "b", ], full$K[, "a", "b", ], info = correction)
    for (field in c("total", "area", "n_outside")) {
      expect_identical(some[[field]], full[[field]], info = correction)
    }
    expect_true(all(is.na(some$K["2", "a", "b", ])), info = correction)
  }
  err <- expect_error(cross_curves(p$x, p$y, p$labels, breaks, window = w,
                                   pairs = c("a", "b", "c")),
                      class = "tarnWeave_error_shape")
  expect_identical(err$arg, "pairs")
  expect_error(cross_curves(p$x, p$y, p$labels, breaks, window = w,
                            pairs = c("a", "e")), "'pairs' must name labels")
})
