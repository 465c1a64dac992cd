# Pooled cross curves, inhomogeneous curves, kernel intensities and curve
# regions, each beside its spatstat (or stats) peer, timed in one run.
#   Rscript bench/cross_curves.R [n ...]          (default 1e4 1e5)
#   Rscript bench/cross_curves.R --cohort          also 16 images x 1e5 on
#                                                   1, 2, 4, 8 workers
# Needs tarnWeave installed, plus spatstat.explore (and future.apply for the
# cohort part).
#
# Data: uniform points in the unit square, 5 labels of equal share, tie-free.
# Radii: 20 bins up to the radius that holds `nb` neighbours (all labels) on
# average, nb = 30 and 300. Every call is timed once (wall clock) after a
# warm-up on a few points.
#   (1) cross_curves() (all 25 pairs at once) against one Kcross() call
#       (pair a -> b) and against the 25 Kcross() calls of all pairs, with
#       the same correction and spatstat's r set to the breaks; "share" has
#       no spatstat counterpart and is shown against Ripley's isotropic
#       correction, the nearest one. Beside them: the routine that pools
#       the pairs per label pair (crossPairsR, what cross_curves() spends
#       most of its time in), alone, with the same centres' reach.
#   (2) local_curves(intensity =, transform = "count") for every point and
#       label against one localKcross.inhom() call (pair a -> b, correction
#       "none", its 513 radii); spatstat needs 25 such calls for the same
#       values.
#   (3) intensity_at_points() (5 labels at every point) against
#       density.ppp(at = "points") with the same weights (what it calls),
#       and against 5 calls at each label's own points only.
#   (4) curve_regions(k = 5) on the curves of 5 labels at 2 radii, at 1e5
#       and 1e6 points of a section with 12 tumour nests and 8 immune
#       aggregates in stroma (each its own label mix), against
#       stats::kmeans(nstart = 10) on the same scaled columns, with the
#       within-region sums of squares of both.
#   (5) --cohort: cross_curves() and curve_regions(by = "image") on 16
#       images of 1e5 points, sequential and multisession, speedup against
#       sequential; each worker returns only its image's functions.
# Left out: spatstat's "share"-like corrections other than isotropic, and
# windows other than the square (the edge work is bench/edge_correction.R's).
suppressPackageStartupMessages({
  library(tarnWeave)
  library(spatstat.explore)
})

args <- commandArgs(trailingOnly = TRUE)
cohort <- "--cohort" %in% args
args <- setdiff(args, "--cohort")
sizes <- if (length(args)) as.numeric(args) else c(1e4, 1e5)
timed <- function(expr) system.time(force(expr))[["elapsed"]]
square <- list(x = c(0, 1, 1, 0), y = c(0, 0, 1, 1))
labels5 <- letters[1:5]

pattern <- function(n, seed = 1) {
  set.seed(seed)
  list(x = runif(n), y = runif(n),
       labels = factor(sample(labels5, n, TRUE), levels = labels5))
}
radius_for <- function(n, neighbours) sqrt(neighbours / (pi * n))

cat("uptime:", system("uptime", intern = TRUE), "\n\n")
warm <- pattern(50)
invisible(cross_curves(warm$x, warm$y, warm$labels, c(0, 0.1), window = square))

cat("(1) cross_curves() against Kcross(), seconds\n")
cat("n, neighbours, correction, cross_curves (25 pairs), Kcross one pair,",
    "Kcross 25 pairs, ratio to one pair, ratio to 25 pairs, pair routine",
    "alone, 25 pairs against the routine\n")
for (n in sizes) for (nb in c(30, 300)) {
  p <- pattern(n)
  X <- ppp(p$x, p$y, marks = p$labels)
  breaks <- seq(0, radius_for(n, nb), length.out = 21)
  codes <- as.integer(p$labels)
  reach <- findInterval(pmin(p$x, 1 - p$x, p$y, 1 - p$y), breaks[-1])
  for (correction in c("none", "border", "share")) {
    peer <- if (correction == "share") "isotropic" else correction
    if (peer == "isotropic" && n > 1e4) next  # Ripley's weights: minutes
    ours <- timed(cross_curves(p$x, p$y, p$labels, breaks, window = square,
                               correction = correction))
    one <- timed(Kcross(X, "a", "b", r = breaks, correction = peer))
    all <- timed(for (a in labels5) for (b in labels5) {
      Kcross(X, a, b, r = breaks, correction = peer)
    })
    routine <- timed(tarnWeave:::crossPairsR(
      p$x, p$y, integer(0), codes, rep(1, n), rep(1, n), 5L, breaks,
      if (correction == "border") as.integer(reach) else integer(0)))
    cat(sprintf("%g, %d, %s%s, %.3f, %.3f, %.3f, %.1f, %.1f, %.3f, %.0f\n",
                n, nb, correction,
                if (peer != correction) " (Kcross isotropic)" else "", ours, one,
                all, one / ours, all / ours, routine, all / routine))
  }
}

cat("\n(2) local_curves(intensity =) against localKcross.inhom(), seconds\n")
cat("n, neighbours, local_curves (all points x 5 labels), localKcross.inhom",
    "(one pair), ratio to one pair, ratio to 25 pairs (estimated)\n")
for (n in sizes) for (nb in c(30, 300)) {
  p <- pattern(n)
  X <- ppp(p$x, p$y, marks = p$labels)
  lambda <- cbind(a = n / 5 * (0.5 + p$x), b = n / 5 * (0.5 + p$y),
                  c = n / 5, d = n / 5, e = n / 5)
  rmax <- radius_for(n, nb)
  breaks <- seq(0, rmax, length.out = 21)
  ours <- timed(local_curves(p$x, p$y, p$labels, breaks, area = 1,
                             transform = "count", intensity = lambda))
  I <- p$labels == "a"
  J <- p$labels == "b"
  one <- timed(localKcross.inhom(X, "a", "b", lambdaFrom = lambda[I, "a"],
                                 lambdaTo = lambda[J, "b"], rmax = rmax,
                                 correction = "none", verbose = FALSE))
  cat(sprintf("%g, %d, %.3f, %.3f, %.1f, %.0f\n", n, nb, ours, one, one / ours,
              25 * one / ours))
}

cat("\n(3) intensity_at_points() against density.ppp(at = \"points\"), seconds\n")
cat("n, sigma, intensity_at_points, density.ppp same weights, ratio,",
    "density.ppp own points x 5, ratio\n")
for (n in sizes) {
  p <- pattern(n)
  X <- ppp(p$x, p$y, marks = p$labels)
  sigma <- radius_for(n, 30)
  member <- outer(as.integer(p$labels), 1:5, "==") + 0
  ours <- timed(intensity_at_points(p$x, p$y, p$labels, sigma, square))
  same <- timed(density(unmark(X), sigma = sigma, weights = member,
                        at = "points", leaveoneout = TRUE, edge = TRUE))
  own <- timed(for (b in labels5) {
    density(unmark(X[p$labels == b]), sigma = sigma, at = "points",
            leaveoneout = TRUE, edge = TRUE)
  })
  cat(sprintf("%g, %.4f, %.3f, %.3f, %.2f, %.3f, %.2f\n", n, sigma, ours, same,
              ours / same, own, ours / own))
}

source("bench/measure.R")

cat("\n(4) curve_regions(k = 5) against stats::kmeans(), seconds\n")
cat("n, columns, local_curves, curve_regions, kmeans alone, ratio,",
    "within-region sum of squares: curve_regions, kmeans\n")
for (n in c(1e5, 1e6)) {
  p <- section(n)
  breaks <- c(0, radius_for(n, 15), radius_for(n, 60))
  t_curves <- timed(curves <- local_curves(p$x, p$y, p$labels, breaks,
                                           window = square))
  set.seed(1)
  ours <- timed(regions <- curve_regions(curves, k = 5))
  z <- scale(matrix(curves$value, n))
  set.seed(1)
  alone <- timed(fit <- stats::kmeans(z, centers = 5, nstart = 10))
  cat(sprintf("%g, %d, %.3f, %.3f, %.3f, %.2f, %.6g, %.6g\n", n, ncol(z),
              t_curves, ours, alone, ours / alone, sum(regions$withinss),
              fit$tot.withinss))
  rm(curves, regions, z, fit)
  invisible(gc())
}

if (cohort) {
  cat("\n(5) cohorts of 16 images x 1e5 points, seconds (speedup)\n")
  n_img <- 16
  n <- 1e5
  parts <- lapply(seq_len(n_img), function(k) pattern(n, seed = k))
  x <- unlist(lapply(parts, `[[`, "x"))
  y <- unlist(lapply(parts, `[[`, "y"))
  lab <- factor(unlist(lapply(parts, function(p) as.character(p$labels))),
                levels = labels5)
  image <- rep(sprintf("img%02d", seq_len(n_img)), each = n)
  breaks <- seq(0, radius_for(n, 30), length.out = 21)
  sections <- lapply(seq_len(n_img), function(k) section(n, seed = k))
  curves <- local_curves(unlist(lapply(sections, `[[`, "x")),
                         unlist(lapply(sections, `[[`, "y")),
                         unlist(lapply(sections, `[[`, "labels")),
                         breaks[c(1, 11, 21)], window = square, image = image)
  run <- list(
    cross_curves = function() cross_curves(x, y, lab, breaks, window = square,
                                           correction = "border", image = image),
    curve_regions = function() {
      set.seed(1)
      curve_regions(curves, k = 5, by = "image")
    })
  cat("function, workers, seconds, speedup, speedup per worker, identical\n")
  for (name in names(run)) {
    future::plan(future::sequential)
    base_time <- timed(base <- run[[name]]())
    cat(sprintf("%s, 1 (sequential), %.2f, 1.00, 1.00, TRUE\n", name, base_time))
    for (workers in c(2, 4, 8)) {
      future::plan(future::multisession, workers = workers)
      invisible(run[[name]]())  # the workers load the package first
      t <- timed(got <- run[[name]]())
      cat(sprintf("%s, %d, %.2f, %.2f, %.2f, %s\n", name, workers, t,
                  base_time / t, base_time / t / workers, identical(got, base)))
    }
    future::plan(future::sequential)
  }
}
