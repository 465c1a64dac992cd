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
  # Repeated picks keep each label and image once; no image leaves an empty
  # table whose factors are still factors.
  twice <- both[label_from = c("a", "a"), image = c("q", "q")]
  expect_identical(twice$K, both$K["q", "a", , , drop = FALSE])
  expect_identical(levels(as.data.frame(twice)$image), "q")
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
