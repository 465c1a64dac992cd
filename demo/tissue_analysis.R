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
means <- summary(curves)$mean[, , length(breaks) - 1]
print(round(means, 2))
cat("  (against a uniform spread of each type over the window, which tissue\n",
    "  never is: the random labelling test below is the calibrated reading)\n")

# Is it real? Keep the cells where they are and shuffle their types: the
# values under 199 such relabellings are what the same tissue gives when
# types do not depend on each other.
set.seed(1)
t0 <- proc.time()[["elapsed"]]
test <- relabel_test(cells$x, cells$y, cells$type, breaks, window = window,
                     nsim = 199, per_point = TRUE)
t_test <- proc.time()[["elapsed"]] - t0
r <- as.character(max(breaks))
cat(sprintf("\nRandom labelling test, %d relabellings, %.2f s: around tumour cells at r = %s\n",
            test$nsim, t_test, r))
verdict <- ifelse(test$p_value["tumour", , r] > 0.05, "as under random labelling",
                  ifelse(test$observed["tumour", , r] > test$null_mean["tumour", , r],
                         "more than under random labelling",
                         "fewer than under random labelling"))
print(data.frame(observed = round(test$observed["tumour", , r], 2),
                 relabelled = round(test$null_mean["tumour", , r], 2),
                 p_value = round(test$p_value["tumour", , r], 3),
                 reading = verdict))

# Which tumour cells have more T cells within 30 microns than random
# labelling gives them? Per-point p-values, adjusted for the many points.
tumour_cells <- cells$type == "tumour"
p_t <- test$point_p[tumour_cells, "T cell", "30"]
side_t <- test$point_side[tumour_cells, "T cell", "30"]
more <- p.adjust(p_t, "BH") < 0.05 & side_t > 0
cat(sprintf("\nTumour cells with more T cells within 30 microns than random labelling gives: %.1f%% (BH-adjusted p < 0.05)\n",
            100 * mean(more, na.rm = TRUE)))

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
