# Edge-corrected local curves against uncorrected ones, timed in one run.
#   Rscript bench/edge_correction.R [n ...]     (default 1e5 1e6)
# Needs tarnWeave installed, plus spatstat.geom and spatstat.random.
#
# Windows: (a) the shipped tissue outline (40 vertices and a lumen); (b) the
# concave hull of a clustered pattern (about 2,000 vertices) with three
# holes, made as in bench/disc_window_share.R. Points uniform in the window,
# 5 labels, 20 bins whose last edge gives about 30 neighbours per point, 128
# segments. Each call is timed once after a warm-up on a few points (wall
# clock): local_curves() with `window =` (the edge factor from
# disc_window_share()) and with only `area =` (no factor), and
# disc_window_share() alone at the bins' radii.
suppressPackageStartupMessages({
  library(tarnWeave)
  library(spatstat.geom)
  library(spatstat.random)
})

args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.numeric(args) else c(1e5, 1e6)

source("bench/windows.R")

windows <- list("(a) tissue outline" = tissue_window,
                "(b) concave hull + 3 holes" = clustered_window())
timed <- function(expr) system.time(force(expr))[["elapsed"]]

cat("n, window, rmax, corrected s, uncorrected s, ratio, share alone s\n")
for (name in names(windows)) {
  rings <- windows[[name]]
  W <- owin(poly = rings)
  for (n in sizes) {
    set.seed(1)
    X <- runifpoint(n, W)
    labels <- factor(sample(letters[1:5], n, TRUE))
    rmax <- sqrt(30 / (pi * n / area.owin(W)))
    breaks <- seq(0, rmax, length.out = 21)
    invisible(local_curves(X$x[1:10], X$y[1:10], labels[1:10], breaks, window = rings))
    t_corr <- timed(local_curves(X$x, X$y, labels, breaks, window = rings))
    t_plain <- timed(local_curves(X$x, X$y, labels, breaks, area = area.owin(W)))
    t_share <- timed(disc_window_share(X$x, X$y, breaks[-1], rings))
    cat(sprintf("%g, %s, %.3g, %.3f, %.3f, %.2f, %.3f\n", n, name, rmax, t_corr,
                t_plain, t_corr / t_plain, t_share))
  }
}
