# Nearest-label lookups against nearest-neighbour peers, all measured in this
# run on the same points (n data points, n queries uniform over the extent of
# the data). Run from the package root with tarnWeave installed:
#   Rscript bench/nearest_labels.R
# Patterns: uniform in the unit square; 20 tight clusters (sd 0.002) in the
# unit square; the same clusters plus one point far away at (1000, 1000),
# with the queries still over the unit square so that only the structure
# changes; 5 clusters (sd 1) spread over a square of side 1e5.
# spatstat's nncross is timed on the uniform pattern only. The peers return
# the index of the nearest point, not a label with the tie vote; inputs they need (point patterns, matrices) are built outside the
# timings. nanoflann is timed inside C++ (index build plus queries only).
for (pkg in c("tarnWeave", "bench", "spatstat.geom", "FNN", "RANN", "Rcpp")) {
  if (!requireNamespace(pkg, quietly = TRUE)) stop("benchmark needs ", pkg)
}

script_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg))) else "bench"
})
Rcpp::sourceCpp(file.path(script_dir, "nearest_labels_nanoflann.cpp"))

clustered <- function(n, n_clusters, side, sd) {
  cx <- runif(n_clusters, 0, side)
  cy <- runif(n_clusters, 0, side)
  k <- sample(n_clusters, n, TRUE)
  list(x = cx[k] + rnorm(n, sd = sd), y = cy[k] + rnorm(n, sd = sd))
}

patterns <- list(
  uniform = function(n) list(x = runif(n), y = runif(n), side = 1),
  clusters = function(n) c(clustered(n, 20, 1, 0.002), side = 1),
  clusters_outlier = function(n) {
    p <- clustered(n - 1, 20, 1, 0.002)
    list(x = c(p$x, 1000), y = c(p$y, 1000), side = 1)
  },
  far_clusters = function(n) c(clustered(n, 5, 1e5, 1), side = 1e5))

sizes <- c(1e5, 1e6)
rounds <- 5
results <- NULL
for (n in sizes) {
  for (pattern in names(patterns)) {
    set.seed(20240601)
    p <- patterns[[pattern]](n)
    x <- p$x
    y <- p$y
    labels <- sample(5L, n, TRUE)
    qx <- runif(n, 0, p$side)
    qy <- runif(n, 0, p$side)
    window <- spatstat.geom::owin(range(x, qx), range(y, qy))
    data_ppp <- spatstat.geom::ppp(x, y, window = window, check = FALSE)
    query_ppp <- spatstat.geom::ppp(qx, qy, window = window, check = FALSE)
    data_xy <- cbind(x, y)
    query_xy <- cbind(qx, qy)

    message("n = ", n, ", ", pattern)
    found <- tarnWeave:::nearestLabelsR(x, y, labels, qx, qy)
    flann <- nanoflannNearest(x, y, qx, qy)
    # Continuous coordinates leave no ties, so every peer's neighbour carries
    # the same label.
    stopifnot(identical(found, labels[flann$nearest]))

    marks <- bench::mark(
      tarnWeave = tarnWeave:::nearestLabelsR(x, y, labels, qx, qy),
      FNN = FNN::get.knnx(data_xy, query_xy, k = 1),
      RANN = RANN::nn2(data_xy, query_xy, k = 1),
      iterations = rounds, check = FALSE, filter_gc = FALSE, time_unit = "s")
    seconds <- setNames(as.numeric(marks$median), as.character(marks$expression))
    if (pattern == "uniform") {
      # nncross takes minutes per call on the clustered patterns at 10^6.
      cross <- bench::mark(
        nncross = spatstat.geom::nncross(query_ppp, data_ppp, what = "which"),
        iterations = rounds, filter_gc = FALSE, time_unit = "s")
      seconds <- c(seconds, nncross = as.numeric(cross$median))
    }
    flann_seconds <- median(replicate(rounds, nanoflannNearest(x, y, qx, qy)$seconds))
    seconds <- c(seconds, nanoflann = flann_seconds)
    results <- rbind(results, data.frame(
      n = n, pattern = pattern, method = names(seconds), seconds = seconds,
      vs_tarnWeave = seconds / seconds[["tarnWeave"]], row.names = NULL))
  }
}

options(width = 110)
cat("Median seconds over", rounds, "rounds; vs_tarnWeave = peer time / tarnWeave time\n")
print(results, digits = 3, row.names = FALSE)

ratio_of <- function(n, pattern, method) {
  r <- results[results$n == n & results$pattern == pattern & results$method == method, ]
  r$vs_tarnWeave
}
own_seconds <- function(n, pattern) {
  results$seconds[results$n == n & results$pattern == pattern &
                    results$method == "tarnWeave"]
}
targets <- do.call(rbind, lapply(sizes, function(n) {
  rows <- data.frame(
    n = n,
    target = c("uniform: 10x faster than nncross", "uniform: 10x faster than FNN",
               "uniform: 10x faster than RANN", "uniform: within 2x of nanoflann",
               "clusters: 3x faster than FNN", "clusters_outlier: 3x faster than FNN",
               "far_clusters: 3x faster than FNN",
               "outlier costs at most 3x (tarnWeave clusters_outlier / clusters)"),
    ratio = c(ratio_of(n, "uniform", "nncross"), ratio_of(n, "uniform", "FNN"),
              ratio_of(n, "uniform", "RANN"), 1 / ratio_of(n, "uniform", "nanoflann"),
              ratio_of(n, "clusters", "FNN"), ratio_of(n, "clusters_outlier", "FNN"),
              ratio_of(n, "far_clusters", "FNN"),
              own_seconds(n, "clusters_outlier") / own_seconds(n, "clusters")))
  rows$met <- c(rows$ratio[1:3] >= 10, rows$ratio[4] <= 2, rows$ratio[5:7] >= 3,
                rows$ratio[8] <= 3)
  rows
}))
cat("\nTargets (ratio: peer / tarnWeave for the faster-than targets, tarnWeave / nanoflann",
    "for the within-2x target, tarnWeave / tarnWeave for the outlier target)\n")
print(targets, digits = 3, row.names = FALSE)
