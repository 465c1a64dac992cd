# Disc-window areas against spatstat, timed in one run.
#   Rscript bench/disc_areas.R
# Needs tarnWeave installed, plus bench and spatstat.geom.
#
# Square window (a single convex ring): disc_window_area() for 10^5 points
# against spatstat.geom::discpartarea(), which measures the true disc rather
# than its polygon. Window with a hole: disc_window_area() against
# intersecting each point's disc polygon with the window in spatstat
# (area.owin(intersect.owin(W, disc(...)))); that route costs milliseconds
# per point, so it runs on a sample and both sides are given per point.
suppressPackageStartupMessages({
  library(tarnWeave)
  library(spatstat.geom)
})
if (!requireNamespace("bench", quietly = TRUE)) stop("needs the bench package")

set.seed(1)
n <- 1e5
median_s <- function(b) as.numeric(b$median)

# The convex path's cost grows with the share of points near the boundary,
# so the square is timed at several radii.
cat("Square window [0, 1]^2, n = 1e5 uniform points\n")
sq <- list(x = c(0, 1, 1, 0), y = c(0, 0, 1, 1))
x <- runif(n)
y <- runif(n)
X <- ppp(x, y, window = square(1))
for (r in c(0.01, 0.02, 0.05)) {
  peer <- bench::mark(discpartarea(X, r, square(1)), iterations = 10,
                      check = FALSE)
  cat(sprintf("  r = %-5g %-26s %7.2f ms\n", r, "spatstat discpartarea",
              1e3 * median_s(peer)))
  for (n_seg in c(64L, 128L)) {
    ours <- bench::mark(disc_window_area(x, y, r, sq, n_seg), iterations = 20,
                        check = FALSE)
    cat(sprintf("  r = %-5g %-26s %7.2f ms   %4.1fx faster (target >= 3x)\n",
                r, sprintf("disc_window_area, %d seg", n_seg),
                1e3 * median_s(ours), median_s(peer) / median_s(ours)))
  }
}

cat("\nWindow with a hole (the tissue window: 40-vertex outline, 24-vertex lumen), r = 30\n")
W <- owin(poly = tissue_window)
box <- as.rectangle(W)
x <- runif(n, box$xrange[1], box$xrange[2])
y <- runif(n, box$yrange[1], box$yrange[2])
sample_n <- 200L
for (n_seg in c(64L, 128L)) {
  ours <- bench::mark(disc_window_area(x, y, 30, tissue_window, n_seg),
                      iterations = 5, check = FALSE)
  per_ours <- median_s(ours) / n
  peer <- bench::mark({
    for (i in seq_len(sample_n)) {
      common <- intersect.owin(W, disc(30, c(x[i], y[i]), npoly = n_seg),
                               fatal = FALSE)
      if (!is.null(common)) area.owin(common)
    }
  }, iterations = 3, check = FALSE)
  per_peer <- median_s(peer) / sample_n
  cat(sprintf("  %3d seg: disc_window_area %7.2f us/point (1e5 points), spatstat intersection %8.1f us/point (%d points): %6.0fx faster (target >= 100x)\n",
              n_seg, 1e6 * per_ours, 1e6 * per_peer, sample_n,
              per_peer / per_ours))
}

cat("\nCircle of 2e5 vertices (one convex ring), n_segments = 4096, r = 0.5, points 0.25 inside the boundary\n")
source("bench/measure.R")
a <- 2 * pi * seq_len(2e5) / 2e5
circle <- list(x = cos(a), y = sin(a))
Wc <- owin(poly = circle)
t <- seq_len(20)
x <- 0.75 * cos(t)
y <- 0.75 * sin(t)
ours <- measure(disc_window_area(x, y, 0.5, circle, 4096L))
cat(sprintf("  disc_window_area, 20 points   %7.2f s   %8.3f s/point   peak +%7.1f MB\n",
            ours$seconds, ours$seconds / 20, ours$peak_mb))
peer <- measure(vapply(1:3, function(i) {
  area.owin(intersect.owin(Wc, disc(0.5, c(x[i], y[i]), npoly = 4096)))
}, numeric(1)))
cat(sprintf("  spatstat intersection, 3 points %5.2f s   %8.3f s/point   %5.1fx slower per point; largest difference %.1e\n",
            peer$seconds, peer$seconds / 3, (peer$seconds / 3) / (ours$seconds / 20),
            max(abs(peer$value - ours$value[1:3]))))
