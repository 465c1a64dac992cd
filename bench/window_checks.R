# Reading and checking a window outline in R (finite vertices, no edge
# meeting a non-adjacent one, orientation by nesting), against GEOS's
# validity check through sf, on the same wavy circular outlines of 10^4 to
# 10^6 vertices measured in this run, alone and with a hole of as many
# vertices (which adds the check that the rings lie apart and nest). Run from the package root with
# tarnWeave installed:
#   Rscript bench/window_checks.R
# The sf polygon is built outside the timing; GEOS checks ring closure and
# more, and says nothing about orientation.
for (pkg in c("tarnWeave", "bench", "sf")) {
  if (!requireNamespace(pkg, quietly = TRUE)) stop("benchmark needs ", pkg)
}

outline <- function(m) {
  a <- seq(0, 2 * pi, length.out = m + 1)[-1]
  rad <- 10 + 0.5 * sin(40 * a) + 0.05 * sin(997 * a)
  list(x = rad * cos(a), y = rad * sin(a))
}

closed <- function(r) cbind(c(r$x, r$x[1]), c(r$y, r$y[1]))

results <- NULL
for (m in c(1e4, 1e5, 1e6)) {
  for (rings in c(1, 2)) {
    ring <- outline(m)
    hole <- lapply(ring, function(v) rev(v) / 2)
    window <- if (rings == 1) ring else list(ring, hole)
    polygon <- sf::st_polygon(if (rings == 1) list(closed(ring)) else
      list(closed(ring), closed(hole)))
    stopifnot(sf::st_is_valid(polygon))
    marks <- bench::mark(
      tarnWeave = tarnWeave:::as_window_rings(window),
      geos_is_valid = sf::st_is_valid(polygon),
      check = FALSE, min_iterations = 3, max_iterations = 10)
    secs <- as.numeric(marks$median)
    results <- rbind(results, data.frame(
      vertices = m, rings = rings, tarnWeave_s = secs[1], geos_s = secs[2],
      ratio = secs[1] / secs[2],
      tarnWeave_mem_MB = as.numeric(marks$mem_alloc[1]) / 2^20))
  }
}
print(results, digits = 3)
