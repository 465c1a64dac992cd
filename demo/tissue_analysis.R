# Demo analysis of the simulated tissue section shipped with tarnWeave.
library(tarnWeave)

cells <- tissue_cells
window <- tissue_window
types <- levels(cells$type)
area <- abs(sum(vapply(window, function(r) {
  j <- c(length(r$x), seq_len(length(r$x) - 1))
  sum((r$x[j] + r$x) * (r$y - r$y[j])) / 2
}, numeric(1))))

cat("Simulated tissue section\n")
cat(sprintf("  %d cells in a window of %.0f square microns (outline with one lumen)\n",
            nrow(cells), area))
counts <- table(cells$type)
for (k in types) {
  cat(sprintf("  %-11s %5d cells, %6.1f per 10^5 square microns\n",
              k, counts[[k]], 1e5 * counts[[k]] / area))
}

# Local curves with the window's edge correction: how many cells of each
# type lie around each cell, against what a uniform spread would give.
breaks <- seq(0, 60, by = 10)
t0 <- proc.time()[["elapsed"]]
curves <- local_curves(cells$x, cells$y, cells$type, breaks, window = window)
t_curves <- proc.time()[["elapsed"]] - t0

cat(sprintf("\nLocal curves (sqrt observed - sqrt expected) at r = %g microns, %d bins, %.2f s\n",
            max(breaks), length(breaks) - 1, t_curves))
cat("  mean over the cells of each row type, for neighbours of each column type\n")
last <- dim(curves$value)[3]
tab <- t(vapply(types, function(from) {
  v <- curves$value[cells$type == from, , last, drop = FALSE]
  colMeans(v[, , 1], na.rm = TRUE)
}, numeric(length(types))))
dimnames(tab) <- list(types, types)
print(round(tab, 2))
cat("  (positive: more neighbours of that type than a uniform spread predicts)\n")

# Which tumour cells have T cells close by?
near_t <- curves$value[cells$type == "tumour", "T cell", 3]
cat(sprintf("\nTumour cells with more T cells within 30 microns than expected: %.1f%%\n",
            100 * mean(near_t > 0, na.rm = TRUE)))

# A label map: the nearest cell type on a 20-micron grid over the window's box.
gx <- seq(0, 1000, by = 20)
gy <- seq(0, 800, by = 20)
grid <- expand.grid(x = gx, y = gy)
map <- nearest_labels(cells$x, cells$y, cells$type, grid$x, grid$y)
cat("\nNearest cell type over a 20-micron grid (share of grid nodes)\n")
share <- prop.table(table(map))
for (k in types) cat(sprintf("  %-11s %5.1f%%\n", k, 100 * share[[k]]))

# Outline of the tumour region.
tumour <- cells[cells$type == "tumour", ]
hull <- concave_hull(tumour$x, tumour$y, concavity = 2)
n_hull <- nrow(hull) - 1
hull_area <- abs(sum((hull[-1, 1] + hull[-nrow(hull), 1]) *
                       (hull[-1, 2] - hull[-nrow(hull), 2])) / 2)
cat(sprintf("\nConcave hull of the tumour cells: %d vertices enclosing %.0f square microns (%.0f%% of the window)\n",
            n_hull, hull_area, 100 * hull_area / area))

# Edge effects: share of the 60-micron disc polygon inside the window.
inside <- disc_window_area(cells$x, cells$y, 60, window) /
  (64 * 60^2 * sin(2 * pi / 128))
cat(sprintf("Cells whose 60-micron disc reaches outside the window: %.1f%%\n",
            100 * mean(inside < 1 - 1e-9)))
