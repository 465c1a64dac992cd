# Nearest-label lookups against nearest-neighbour peers, all measured in this
# run on the same uniform points in the unit square (n data points, n
# queries). Run from the package root with tarnWeave installed:
#   Rscript bench/nearest_labels.R
# The peers return the index of the nearest point, not a label with the tie
# vote; inputs they need (point patterns, matrices) are built outside the
# timings. nanoflann is timed inside C++ (index build plus queries only).
for (pkg in c("tarnWeave", "bench", "spatstat.geom", "FNN", "RANN", "Rcpp")) {
  if (!requireNamespace(pkg, quietly = TRUE)) stop("benchmark needs ", pkg)
}

script_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg))) else "bench"
})
Rcpp::sourceCpp(file.path(script_dir, "nearest_labels_nanoflann.cpp"))

sizes <- c(1e5, 1e6)
rounds <- 5
results <- NULL
for (n in sizes) {
  set.seed(20240601)
  x <- runif(n)
  y <- runif(n)
  labels <- sample(5L, n, TRUE)
  qx <- runif(n)
  qy <- runif(n)
  data_ppp <- spatstat.geom::ppp(x, y, c(0, 1), c(0, 1), check = FALSE)
  query_ppp <- spatstat.geom::ppp(qx, qy, c(0, 1), c(0, 1), check = FALSE)
  data_xy <- cbind(x, y)
  query_xy <- cbind(qx, qy)

  found <- tarnWeave:::nearestLabelsR(x, y, labels, qx, qy)
  flann <- nanoflannNearest(x, y, qx, qy)
  # Continuous coordinates leave no ties, so every peer's neighbour carries
  # the same label.
  stopifnot(identical(found, labels[flann$nearest]))

  marks <- bench::mark(
    tarnWeave = tarnWeave:::nearestLabelsR(x, y, labels, qx, qy),
    nncross = spatstat.geom::nncross(query_ppp, data_ppp, what = "which"),
    FNN = FNN::get.knnx(data_xy, query_xy, k = 1),
    RANN = RANN::nn2(data_xy, query_xy, k = 1),
    iterations = rounds, check = FALSE, filter_gc = FALSE, time_unit = "s")
  seconds <- setNames(as.numeric(marks$median), as.character(marks$expression))
  flann_seconds <- median(replicate(rounds, nanoflannNearest(x, y, qx, qy)$seconds))
  seconds <- c(seconds, nanoflann = flann_seconds)
  results <- rbind(results, data.frame(
    n = n, method = names(seconds), seconds = seconds,
    vs_tarnWeave = seconds / seconds[["tarnWeave"]], row.names = NULL))
}

options(width = 100)
cat("Median seconds over", rounds, "rounds; vs_tarnWeave = peer time / tarnWeave time\n")
print(results, digits = 3, row.names = FALSE)

targets <- do.call(rbind, lapply(split(results, results$n), function(r) {
  ratio <- setNames(r$vs_tarnWeave, r$method)
  data.frame(
    n = r$n[1],
    target = c("10x faster than nncross", "10x faster than FNN",
               "10x faster than RANN", "within 2x of nanoflann"),
    ratio = c(ratio[["nncross"]], ratio[["FNN"]], ratio[["RANN"]],
              1 / ratio[["nanoflann"]]),
    met = c(ratio[["nncross"]] >= 10, ratio[["FNN"]] >= 10,
            ratio[["RANN"]] >= 10, ratio[["nanoflann"]] >= 0.5))
}))
cat("\nTargets (ratio: peer / tarnWeave for the 10x targets, tarnWeave / nanoflann for the 2x target)\n")
print(targets, digits = 3, row.names = FALSE)
