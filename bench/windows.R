# The concave window of the window benchmarks: the concave hull of a
# clustered pattern (about 2,000 vertices) with three clockwise 12-gon holes
# of radius 25 round points well inside and apart. Needs spatstat.geom and
# spatstat.random; sourced from the repository root.
clustered_window <- function() {
  set.seed(7)
  X <- rMatClust(5e-5, 40, 60, win = owin(c(0, 2000), c(0, 2000)))
  hull <- concave_hull(X$x, X$y, concavity = 1)
  outer <- list(x = hull[, 1], y = hull[, 2])
  if (sum(outer$x * c(outer$y[-1], outer$y[1]) - c(outer$x[-1], outer$x[1]) * outer$y) < 0)
    outer <- list(x = rev(outer$x), y = rev(outer$y))  # spatstat wants it counter-clockwise
  W0 <- owin(poly = outer)
  d <- bdist.points(X[W0])
  inner <- X[W0][d > 150]
  centres <- inner[sample.int(inner$n, 1)]
  while (centres$n < 3) {
    cand <- inner[sample.int(inner$n, 1)]
    if (min(crossdist(cand, centres)) > 200) centres <- superimpose(centres, cand)
  }
  a <- -2 * pi * (0:11) / 12
  holes <- lapply(seq_len(3), function(i)
    list(x = centres$x[i] + 25 * cos(a), y = centres$y[i] + 25 * sin(a)))
  c(list(outer), holes)
}

