# Local curves against the spatstat route to the same counts, on uniform and
# clustered patterns of 10^4, 10^5 and 10^6 points with 5 labels and 20 bins,
# rmax chosen for about 30 neighbours per point. Run from the package root
# with tarnWeave, spatstat.geom and spatstat.explore installed, on Linux (peak
# memory is read from /proc), with a C++ compiler for the output-writing
# floor:
#   Rscript bench/local_curves.R
#
# Each measurement runs in a fresh R process that builds its inputs, then
# times the call alone (median of five calls; one call for localKcross and
# for closepairs at 10^6 points) and reads the growth of the resident set's high-water mark
# during the first call (the mark is reset just before it, and malloc is told
# to hand freed memory back at once so that memory freed earlier cannot hide
# it). Methods:
# - tarnWeave: the .Call of _tarnWeave_localCurvesR, arguments prepared
#   beforehand (area factor 1, rates = counts / area);
# - complete: the .Call of _tarnWeave_localCurvesRequestR in mode "complete" on the same data
#   (the same factor matrix, transform "sqrt_difference"), which computes
#   every entry; its target is at most 1.2 times the tarnWeave call;
# - closepairs: spatstat.geom::closepairs(X, rmax, what = "ijd") alone;
# - closepairs + tabulate: the same, then bins by .bincode, counts per point,
#   label and bin by tabulate, cumulative sums and the square-root
#   difference, the spatstat user's way to the same array;
# - localKcross x 25: spatstat.explore::localKcross for every ordered pair of
#   labels, no edge correction, one call, at 10^4 points only (it takes
#   seconds there and grows faster than n);
# - local_curves(): the user function on the same data (area given, so no
#   edge correction; complete curves, the default), whose target is at most
#   2 times the output-writing floor below;
# - write output: allocate the R result (n x 5 x 20 doubles and three logical
#   vectors) and write every element once, in C (bench/local_curves_writer.cpp):
#   the floor of any routine that returns these arrays.
# Pairs per second counts the unordered pairs of points at most rmax apart
# (each such pair is counted for both of its points) divided by the time.

n_labels <- 5L
n_bins <- 20L
malloc_env <- c("MALLOC_MMAP_THRESHOLD_=131072", "MALLOC_TRIM_THRESHOLD_=0")

# Density 1 in a square of side sqrt(n). Clustered: Thomas-like clusters of
# 50 points (sd 2) around uniform parents, about 30 neighbours within 2.3.
bench_pattern <- function(kind, n) {
  set.seed(20240601 + n + (kind == "clustered"))
  side <- sqrt(n)
  if (kind == "uniform") {
    x <- runif(n, 0, side)
    y <- runif(n, 0, side)
    rmax <- sqrt(30 / pi)
  } else {
    parents <- ceiling(n / 50)
    k <- sample(parents, n, TRUE)
    px <- runif(parents, 0, side)
    py <- runif(parents, 0, side)
    x <- px[k] + rnorm(n, 0, 2)
    y <- py[k] + rnorm(n, 0, 2)
    rmax <- 2.3
  }
  labels <- sample(n_labels, n, TRUE)
  list(x = x, y = y, labels = labels, breaks = seq(0, rmax, length.out = n_bins + 1),
       area = diff(range(x)) * diff(range(y)))
}

script <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) normalizePath(sub("^--file=", "", file_arg)) else "bench/local_curves.R"
})
source(file.path(dirname(script), "child_process.R"))

# One method on one pattern: prints the median time, the peak growth and the
# number of pairs within rmax.
run_child <- function(method, kind, n, writer) {
  p <- bench_pattern(kind, n)
  n <- length(p$x)
  rmax <- max(p$breaks)
  rate <- tabulate(p$labels, n_labels) / p$area
  call <- switch(method,
    tarnweave = ,
    complete = {
      af <- matrix(1, n, n_bins)
      radii <- p$breaks[-1]
      w <- rep(1, n)
      if (method == "tarnweave") {
        function() .Call("_tarnWeave_localCurvesR", p$x, p$y, p$labels, n_labels,
                         p$breaks, radii, w, rate, af, TRUE, FALSE,
                         PACKAGE = "tarnWeave")
      } else {
        function() .Call("_tarnWeave_localCurvesRequestR", p$x, p$y, p$labels,
                         n_labels, p$breaks, radii, w, rate, af, "complete",
                         "sqrt_difference", FALSE, integer(0), PACKAGE = "tarnWeave")
      }
    },
    closepairs = ,
    tabulate = {
      X <- spatstat.geom::ppp(p$x, p$y, range(p$x), range(p$y), check = FALSE)
      expected <- outer(rate, pi * p$breaks[-1]^2)
      if (method == "closepairs") {
        function() spatstat.geom::closepairs(X, rmax, what = "ijd")
      } else {
        function() {
          cp <- spatstat.geom::closepairs(X, rmax, what = "ijd")
          bin <- .bincode(cp$d, p$breaks, right = TRUE, include.lowest = TRUE)
          at <- cp$i + n * (p$labels[cp$j] - 1L + n_labels * (bin - 1L))
          counts <- tabulate(at, n * n_labels * n_bins)
          dim(counts) <- c(n * n_labels, n_bins)
          for (m in seq_len(n_bins)[-1]) counts[, m] <- counts[, m] + counts[, m - 1L]
          value <- sqrt(counts) - rep(sqrt(as.vector(expected)), each = n)
          dim(value) <- c(n, n_labels, n_bins)
          value
        }
      }
    },
    localK = {
      X <- spatstat.geom::ppp(p$x, p$y, range(p$x), range(p$y), check = FALSE,
                              marks = factor(p$labels))
      function() {
        for (a in levels(X$marks)) for (b in levels(X$marks)) {
          spatstat.explore::localKcross(X, a, b, rmax = rmax, correction = "none",
                                        verbose = FALSE)
        }
      }
    },
    user = {
      function() tarnWeave::local_curves(p$x, p$y, p$labels, breaks = p$breaks,
                                         area = p$area)
    },
    write = {
      dyn.load(writer)
      function() .Call("writeCurvesOutput", n, n_labels, n_bins)
    })
  # Load the library outside the measured window.
  if (method %in% c("tarnweave", "complete", "user")) invisible(tarnWeave:::localCurvesR)
  first <- first_call(call)
  times <- first$seconds
  peak <- first$peak
  rm(first)
  slow <- method == "localK" || (n >= 1e6 && method %in% c("closepairs", "tabulate"))
  reps <- if (slow) 1 else 5
  times <- c(times, more_calls(call, reps - 1))
  pairs <- -1
  if (method == "tarnweave") {
    # One label, one bin, rate 0: the root difference is the root of the
    # neighbour count.
    one <- .Call("_tarnWeave_localCurvesR", p$x, p$y, rep(1L, n), 1L,
                 c(0, rmax), rmax, rep(1, n), 0, matrix(1, n, 1), TRUE, FALSE,
                 PACKAGE = "tarnWeave")
    pairs <- sum(one$value^2, na.rm = TRUE) / 2
  }
  cat(median(times), peak, pairs, "\n")
}

args <- commandArgs(TRUE)
if (length(args) && args[1] == "--child") {
  run_child(args[2], args[3], as.numeric(args[4]), args[5])
  quit(save = "no")
}

for (pkg in c("tarnWeave", "spatstat.geom", "spatstat.explore", "bench")) {
  if (!requireNamespace(pkg, quietly = TRUE)) stop("benchmark needs ", pkg)
}
source(file.path(dirname(script), "floor_writer.R"))
writer <- build_floor_writer(dirname(script))

measure <- function(method, kind, n) {
  child_figures(script, c("--child", method, kind, format(n, scientific = FALSE),
                          shQuote(writer)),
                c("time", "peak", "pairs"), env = malloc_env)
}

labels_of <- c(tarnweave = "tarnWeave .Call", complete = "complete curves .Call",
               user = "local_curves()",
               closepairs = "closepairs",
               tabulate = "closepairs + tabulate", localK = "localKcross x 25",
               write = "write output")
# Sizes may be given on the command line, e.g. Rscript bench/local_curves.R 1e4
sizes <- if (length(args)) as.numeric(args) else c(1e4, 1e5, 1e6)
rows <- list()
for (kind in c("uniform", "clustered")) {
  for (n in sizes) {
    methods <- c("tarnweave", "complete", "user", "write", "closepairs", "tabulate")
    if (n == 1e4) methods <- c(methods, "localK")
    res <- lapply(methods, measure, kind = kind, n = n)
    names(res) <- methods
    pairs <- res$tarnweave$pairs
    entries <- n * n_labels * n_bins
    for (m in methods) {
      r <- res[[m]]
      rows[[length(rows) + 1]] <- data.frame(
        pattern = kind, n = format(n, scientific = TRUE), method = labels_of[[m]],
        seconds = signif(r$time, 3),
        pairs_per_s = if (m == "write") NA else signif(pairs / r$time, 3),
        peak_MB = round(r$peak / 2^20, 1),
        peak_bytes_per_entry = round(r$peak / entries, 1))
    }
    cat(sprintf("%s n = %g: %.0f pairs within rmax, %.1f neighbours per point\n",
                kind, n, pairs, 2 * pairs / n))
    cat(sprintf(
      "  tarnWeave %.3f s | closepairs %.3f s (%.1fx) | write output %.3f s (%.2fx of it)\n",
      res$tarnweave$time, res$closepairs$time, res$closepairs$time / res$tarnweave$time,
      res$write$time, res$tarnweave$time / res$write$time))
    cat(sprintf("  complete curves %.3f s (%.2fx of tarnWeave)\n",
                res$complete$time, res$complete$time / res$tarnweave$time))
    cat(sprintf(
      "  local_curves() %.3f s: %.2fx the output floor (target 2); complete .Call %.2fx\n",
      res$user$time, res$user$time / res$write$time,
      res$complete$time / res$write$time))
    cat(sprintf(
      "  tarnWeave peak %.1f bytes per point x label x bin, the R result alone %.1f\n",
      res$tarnweave$peak / entries, res$write$peak / entries))
  }
}
table <- do.call(rbind, rows)
rownames(table) <- NULL
print(table, right = FALSE)
