# Disc-window shares for 20 radii at once, against the per-radius route and
# spatstat, timed in one run.
#   Rscript bench/disc_window_share.R          (today's route at 1e6 from 1e5)
#   FULL=1 Rscript bench/disc_window_share.R   (today's route at 1e6 too)
# Needs tarnWeave installed, plus spatstat.geom and spatstat.random.
#
# Windows: (a) the shipped tissue outline (40 vertices and a lumen); (b) the
# concave hull of a clustered pattern (about 2,100 vertices) with three
# holes. Points uniform in the window; 20 radii 2.5, 5, ..., 50; 128
# segments. Each call is timed once (wall clock, after a warm-up call on a
# few points): disc_window_share(); today's route, one disc_window_area()
# call per radius divided by the polygon's area; spatstat.geom::discpartarea
# (the true disc, at 1e5 only). Peak memory is the growth of the process's
# resident high-water mark during the call (Linux: reset through
# /proc/self/clear_refs), set beside the result's own size.
suppressPackageStartupMessages({
  library(tarnWeave)
  library(spatstat.geom)
  library(spatstat.random)
})

full <- nzchar(Sys.getenv("FULL"))
radii <- seq(2.5, 50, by = 2.5)
n_seg <- 128L
polygon_area <- function(r) n_seg / 2 * r^2 * sin(2 * pi / n_seg)

source("bench/measure.R")

todays_route <- function(x, y, window) {
  vapply(radii, function(r) disc_window_area(x, y, r, window, n_seg) / polygon_area(r),
         numeric(length(x)))
}

source("bench/windows.R")

windows <- list(
  "(a) tissue outline" = tissue_window,
  "(b) clustered concave hull + 3 holes" = clustered_window())

for (name in names(windows)) {
  rings <- windows[[name]]
  W <- owin(poly = rings)
  cat(sprintf("\n%s: %d vertices in %d rings; 20 radii to %g, %d segments\n",
              name, sum(lengths(lapply(rings, `[[`, "x"))), length(rings),
              max(radii), n_seg))
  invisible(disc_window_share(c(1, 2), c(1, 2), radii, rings, n_seg))
  for (n in c(1e5, 1e6)) {
    set.seed(1)
    X <- runifpoint(n, W)
    near <- mean(bdist.points(X) < max(radii))
    ours <- measure(disc_window_share(X$x, X$y, radii, rings, n_seg))
    result_mb <- n * length(radii) * 8 / 2^20
    cat(sprintf("  n = %g (%.1f%% within %g of the boundary)\n", n, 100 * near,
                max(radii)))
    cat(sprintf("    %-34s %8.2f s   peak +%6.1f MB (result %5.1f MB)\n",
                "disc_window_share", ours$seconds, ours$peak_mb, result_mb))
    if (n == 1e5 || full) {
      today <- measure(todays_route(X$x, X$y, rings))
      label <- "disc_window_area per radius"
      today_s <- today$seconds
      diff <- max(abs(today$value - ours$value))
    } else {
      sub <- seq_len(1e5)
      today <- measure(todays_route(X$x[sub], X$y[sub], rings))
      label <- "disc_window_area per radius (x10)"
      today_s <- 10 * today$seconds
      diff <- max(abs(today$value - ours$value[sub, ]))
    }
    cat(sprintf("    %-34s %8.2f s   %6.1fx slower; largest difference %.1e\n",
                label, today_s, today_s / ours$seconds, diff))
    if (n == 1e5) {
      peer <- measure(discpartarea(X, radii, W))
      cat(sprintf("    %-34s %8.2f s   %6.1fx slower (target >= 50x on (b))\n",
                  "spatstat discpartarea", peer$seconds,
                  peer$seconds / ours$seconds))
    }
  }
}
