# Nearest-label lookups against nearest-neighbour peers, and the user
# function against its routines, all measured in this run on the same points
# (n data points, n queries uniform over the extent of the data). Run from
# the package root with tarnWeave installed, on Linux (peak memory is read
# from /proc):
#   Rscript bench/nearest_labels.R
# Patterns: uniform in the unit square; 20 tight clusters (sd 0.002) in the
# unit square; the same clusters plus one point far away at (1000, 1000),
# with the queries still over the unit square so that only the structure
# changes; 5 clusters (sd 1) spread over a square of side 1e5; uniform
# points with one of the queries far away at (1e9, 1e9), which must not
# disturb the order the others are answered in (tarnWeave and nanoflann
# only).
# Peers: spatstat's nncross (uniform pattern only), FNN::get.knnx, RANN::nn2
# and a nanoflann kd-tree timed inside C++ (index build plus queries only,
# bench/nearest_labels_nanoflann.cpp). They return the index of the nearest
# point, not a label with the tie vote; inputs they need (point patterns,
# matrices) are built outside the timings. tarnWeave is timed through its
# routine's .Call, argument checks included, in turns with nanoflann; times
# are medians of 5 rounds.
# The user function nearest_labels() is set beside the two routines it can
# stand for (_nearestLabelsR, the labels alone, and _nearestPointsR, the
# one it calls), in time and in peak memory: the growth of the resident
# high-water mark during one call, each in a fresh R process with malloc
# told to hand large blocks back at once, so that memory freed before the
# call cannot hide it.

# The user function and its routines on one uniform pattern with n queries.
front_calls <- function(n) {
  set.seed(1)
  x <- runif(n)
  y <- runif(n)
  labels <- sample(5L, n, TRUE)
  type <- factor(c("a", "b", "c", "d", "e"))[labels]
  qx <- runif(n)
  qy <- runif(n)
  list(
    nearestLabelsR = function() tarnWeave:::nearestLabelsR(x, y, labels, qx, qy),
    nearestPointsR = function() tarnWeave:::nearestPointsR(x, y, labels, qx, qy, FALSE),
    user_integer = function() tarnWeave::nearest_labels(x, y, labels, qx, qy),
    user_factor = function() tarnWeave::nearest_labels(x, y, type, qx, qy))
}

# A child run: --memory N CALL prints the peak growth in bytes of one call.
memory_call <- function(n, call) {
  calls <- front_calls(n)
  f <- calls[[call]]
  f()  # loads and compiles everything outside the measured call
  invisible(gc(full = TRUE))
  writeLines("5", "/proc/self/clear_refs")
  before <- status_kib("VmRSS")
  result <- f()
  peak <- status_kib("VmHWM")
  cat((peak - before) * 1024, "\n")
}

status_kib <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

args <- commandArgs(TRUE)
if (length(args) && args[1] == "--memory") {
  memory_call(as.numeric(args[2]), args[3])
  quit(save = "no")
}

for (pkg in c("tarnWeave", "bench", "spatstat.geom", "FNN", "RANN", "Rcpp")) {
  if (!requireNamespace(pkg, quietly = TRUE)) stop("benchmark needs ", pkg)
}

script_file <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) normalizePath(sub("^--file=", "", file_arg))
  else "bench/nearest_labels.R"
})
Rcpp::sourceCpp(file.path(dirname(script_file), "nearest_labels_nanoflann.cpp"))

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
  far_clusters = function(n) c(clustered(n, 5, 1e5, 1), side = 1e5),
  uniform_far_query = function(n) list(x = runif(n), y = runif(n), side = 1))

sizes <- c(1e5, 1e6)
rounds <- 5
cat("load before:", readLines("/proc/loadavg"), "\n")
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
    if (pattern == "uniform_far_query") qx[n / 2] <- qy[n / 2] <- 1e9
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

    # tarnWeave and nanoflann take turns, so that a change in the machine's
    # load falls on both alike.
    own <- flann_seconds <- numeric(rounds)
    for (i in seq_len(rounds)) {
      own[i] <- system.time(tarnWeave:::nearestLabelsR(x, y, labels, qx, qy))[["elapsed"]]
      flann_seconds[i] <- nanoflannNearest(x, y, qx, qy)$seconds
    }
    seconds <- c(tarnWeave = median(own))
    if (pattern != "uniform_far_query") {
      marks <- bench::mark(
        FNN = FNN::get.knnx(data_xy, query_xy, k = 1),
        RANN = RANN::nn2(data_xy, query_xy, k = 1),
        iterations = rounds, check = FALSE, filter_gc = FALSE, time_unit = "s")
      seconds <- c(seconds, setNames(as.numeric(marks$median),
                                     as.character(marks$expression)))
    }
    if (pattern == "uniform") {
      # nncross takes minutes per call on the clustered patterns at 10^6.
      cross <- bench::mark(
        nncross = spatstat.geom::nncross(query_ppp, data_ppp, what = "which"),
        iterations = rounds, filter_gc = FALSE, time_unit = "s")
      seconds <- c(seconds, nncross = as.numeric(cross$median))
    }
    seconds <- c(seconds, nanoflann = median(flann_seconds))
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
               "uniform: 10x faster than RANN",
               "uniform: 1.5x faster than nanoflann",
               "clusters: 1.5x faster than nanoflann",
               "clusters_outlier: 1.5x faster than nanoflann",
               "clusters: 3x faster than FNN", "clusters_outlier: 3x faster than FNN",
               "far_clusters: 3x faster than FNN",
               "outlier costs at most 3x (tarnWeave clusters_outlier / clusters)",
               "far query costs at most 1.5x (tarnWeave uniform_far_query / uniform)"),
    ratio = c(ratio_of(n, "uniform", "nncross"), ratio_of(n, "uniform", "FNN"),
              ratio_of(n, "uniform", "RANN"), ratio_of(n, "uniform", "nanoflann"),
              ratio_of(n, "clusters", "nanoflann"),
              ratio_of(n, "clusters_outlier", "nanoflann"),
              ratio_of(n, "clusters", "FNN"), ratio_of(n, "clusters_outlier", "FNN"),
              ratio_of(n, "far_clusters", "FNN"),
              own_seconds(n, "clusters_outlier") / own_seconds(n, "clusters"),
              own_seconds(n, "uniform_far_query") / own_seconds(n, "uniform")))
  rows$met <- c(rows$ratio[1:3] >= 10, rows$ratio[4:6] >= 1.5, rows$ratio[7:9] >= 3,
                rows$ratio[10] <= 3, rows$ratio[11] <= 1.5)
  rows
}))
cat("\nTargets (ratio: peer / tarnWeave for the faster-than targets,",
    "tarnWeave / tarnWeave for the outlier and far-query targets)\n")
print(targets, digits = 3, row.names = FALSE)

# The user function against its routines: uniform pattern, n queries.
fronts <- do.call(rbind, lapply(sizes, function(n) {
  calls <- front_calls(n)
  # The calls take turns, round after round, so that a change in the
  # machine's load falls on all of them alike.
  for (f in calls) f()
  times <- matrix(NA_real_, 3 * rounds, length(calls))
  for (i in seq_len(nrow(times))) {
    for (k in seq_along(calls)) times[i, k] <- system.time(calls[[k]]())[["elapsed"]]
  }
  allocated <- vapply(calls, function(f) {
    as.numeric(bench::mark(f(), iterations = 1, check = FALSE)$mem_alloc)
  }, numeric(1))
  rscript <- file.path(R.home("bin"), "Rscript")
  peak <- vapply(names(calls), function(call) {
    out <- system2(rscript, c(script_file, "--memory", format(n, scientific = FALSE), call),
                   stdout = TRUE,
                   env = c("MALLOC_MMAP_THRESHOLD_=65536", "MALLOC_TRIM_THRESHOLD_=0"))
    as.numeric(out[length(out)])
  }, numeric(1))
  data.frame(n = n, call = names(calls), seconds = apply(times, 2, median),
             peak_MB = peak / 2^20, R_alloc_MB = allocated / 2^20, row.names = NULL)
}))
cat("\nThe user function against its routines (uniform, n queries; median seconds",
    "over", 3 * rounds, "rounds taken in turns, peak resident growth and R's",
    "allocations of one call)\n")
print(fronts, digits = 3, row.names = FALSE)
front_rows <- do.call(rbind, lapply(sizes, function(n) {
  f <- fronts[fronts$n == n, ]
  at <- function(call, what) f[[what]][f$call == call]
  result_MB <- 4 * n / 2^20
  data.frame(
    n = n,
    target = c("user (integer) at most 1.15x nearestLabelsR's time",
               "user (factor) at most 1.15x nearestLabelsR's time",
               "user (integer) at most 1.15x nearestPointsR's time",
               "user (factor) peak at most nearestLabelsR's peak + result",
               "user (factor) peak at most nearestPointsR's peak + result"),
    ratio = c(at("user_integer", "seconds") / at("nearestLabelsR", "seconds"),
              at("user_factor", "seconds") / at("nearestLabelsR", "seconds"),
              at("user_integer", "seconds") / at("nearestPointsR", "seconds"),
              at("user_factor", "peak_MB") / (at("nearestLabelsR", "peak_MB") + result_MB),
              at("user_factor", "peak_MB") / (at("nearestPointsR", "peak_MB") + result_MB)))
}))
front_rows$met <- front_rows$ratio <= c(1.15, 1.15, 1.15, 1, 1)
cat("\nFront targets (time ratio: user / routine; memory ratio: user peak / (routine peak + result))\n")
print(front_rows, digits = 3, row.names = FALSE)
cat("load after:", readLines("/proc/loadavg"), "\n")
