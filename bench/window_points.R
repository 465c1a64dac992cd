# Points against the window (inside, and distance to the boundary) against
# spatstat, timed in one run.
#   Rscript bench/window_points.R
# Needs tarnWeave installed, plus spatstat.geom and spatstat.random.
#
# Windows: (a) the shipped tissue outline (40 vertices and a lumen); (b) the
# concave hull of a clustered pattern (about 2,000 vertices) with three
# holes, made as in bench/disc_window_share.R; (c) a wavy outline of 10^5
# vertices. Points uniform over the window's box, 10^5 and 10^6. Each call
# is timed once (wall clock, after a warm-up on a few points): the routine
# behind the points-against-window front (inside and distances, and inside
# alone); spatstat.geom::inside.owin; spatstat.geom::bdist.points on the
# points inside. spatstat's distance scans every edge for every point, so on
# (c) it runs on a sample and is scaled up (marked "x k"). Peak memory is the
# growth of the process's resident high-water mark during the call.
suppressPackageStartupMessages({
  library(tarnWeave)
  library(spatstat.geom)
  library(spatstat.random)
})

source("bench/measure.R")

source("bench/windows.R")
a <- 2 * pi * seq_len(1e5) / 1e5
wavy <- list(list(x = 1000 * (1 + 0.1 * sin(7 * a)) * cos(a),
                  y = 1000 * (1 + 0.1 * sin(7 * a)) * sin(a)))
windows <- list("(a) tissue outline" = tissue_window,
                "(b) clustered concave hull + 3 holes" = clustered_window(),
                "(c) wavy outline, 1e5 vertices" = wavy)
points_routine <- tarnWeave:::windowPointsR

for (name in names(windows)) {
  rings <- tarnWeave:::as_window_rings(windows[[name]])
  W <- owin(poly = rings)
  box <- as.rectangle(W)
  cat(sprintf("\n%s: %d vertices in %d rings\n", name,
              sum(lengths(lapply(rings, `[[`, "x"))), length(rings)))
  invisible(points_routine(c(1, 2), c(1, 2), rings, TRUE))
  for (n in c(1e5, 1e6)) {
    set.seed(1)
    x <- runif(n, box$xrange[1], box$xrange[2])
    y <- runif(n, box$yrange[1], box$yrange[2])
    both <- measure(points_routine(x, y, rings, TRUE))
    only <- measure(points_routine(x, y, rings, FALSE))
    inside <- both$value$inside
    cat(sprintf("  n = %g (%.0f%% inside)\n", n, 100 * mean(inside)))
    cat(sprintf("    %-36s %8.3f s   peak +%6.1f MB\n", "inside and distance", both$seconds,
                both$peak_mb))
    cat(sprintf("    %-36s %8.3f s   peak +%6.1f MB\n", "inside only", only$seconds,
                only$peak_mb))
    peer_in <- measure(inside.owin(x, y, W))
    cat(sprintf("    %-36s %8.3f s   %6.1fx slower than inside only; same answers: %s\n",
                "spatstat inside.owin", peer_in$seconds,
                peer_in$seconds / only$seconds, identical(peer_in$value, inside)))
    k <- if (length(rings[[1]]$x) > 1e4) 100 else 1
    sub <- which(inside)[seq_len(sum(inside) %/% k)]
    X <- ppp(x[sub], y[sub], window = W, check = FALSE)
    peer_d <- measure(bdist.points(X))
    secs <- k * peer_d$seconds
    cat(sprintf("    %-36s %8.3f s   %6.1fx slower than inside and distance; largest difference %.1e\n",
                sprintf("spatstat bdist.points%s", if (k > 1) sprintf(" (x %d)", k) else ""),
                secs, secs / both$seconds,
                max(abs(peer_d$value - both$value$distance[sub]))))
  }
}
