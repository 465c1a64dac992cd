# Local curves on patterns whose bounding box is much wider than their
# clusters: 20 tight clusters in a square of side 1000, the same with one far
# outlier at (1e7, 1e7), and the same clusters in 5 groups 10^6 apart. The outlier
# and the groups make the grid's cells (span / 2048) far wider than rmax; the
# cost of local curves must still follow the number of nearby points.
# 10^5 and 10^6 points, 5 labels, 20 bins, rmax 1 (about 30 neighbours per
# point). Run from the package root with tarnWeave, spatstat.geom and bench
# installed, on Linux, with a C++ compiler for the output-writing floor:
#   Rscript bench/spread.R            # or e.g. Rscript bench/spread.R 1e5
#
# Each measurement runs in a fresh R process that builds its inputs and
# times the call alone (median of three calls, one for closepairs at 10^6
# points). Methods:
# - local curves: the .Call of _tarnWeave_localCurvesR (area factor 1,
#   square-root difference);
# - complete curves: the .Call of _tarnWeave_localCurvesRequestR, mode "complete", no factor
#   (a 0 x 0 matrix), transform "sqrt_difference";
# - closepairs: spatstat.geom::closepairs(X, rmax, what = "ijd");
# - write output: allocate the R result and write every element once
#   (bench/local_curves_writer.cpp), the floor of any routine returning it.
# Printed ratios: each pattern's local curves time over that of the clusters
# without outlier (target at most 3), local curves over the output floor
# (target at most 1.5), closepairs over local curves.

n_labels <- 5L
n_bins <- 20L
rmax <- 1
malloc_env <- c("MALLOC_MMAP_THRESHOLD_=131072", "MALLOC_TRIM_THRESHOLD_=0")

# Gaussian clusters of n / 20 points with sd sqrt(n / 20 / 120): a point
# then has about 30 neighbours within 1 on average.
spread_pattern <- function(kind, n) {
  set.seed(20240701 + n)
  per <- n / 20
  sd <- sqrt(per / 120)
  cx <- runif(20, 0, 1000)
  cy <- runif(20, 0, 1000)
  if (kind == "groups") {
    # The same clusters, four to a group, the groups moved 10^6 apart.
    cx <- cx + rep(0:4, each = 4) * 1e6
  }
  k <- rep(1:20, length.out = n)
  x <- cx[k] + rnorm(n, 0, sd)
  y <- cy[k] + rnorm(n, 0, sd)
  if (kind == "outlier") {
    x[n] <- 1e7
    y[n] <- 1e7
  }
  list(x = x, y = y, labels = sample(n_labels, n, TRUE),
       breaks = seq(0, rmax, length.out = n_bins + 1))
}

run_child <- function(method, kind, n, writer) {
  p <- spread_pattern(kind, n)
  rate <- tabulate(p$labels, n_labels) / 1e6
  radii <- p$breaks[-1]
  w <- rep(1, n)
  call <- switch(method,
    curves = {
      af <- matrix(1, n, n_bins)
      function() .Call("_tarnWeave_localCurvesR", p$x, p$y, p$labels, n_labels,
                       p$breaks, radii, w, rate, af, TRUE, FALSE,
                       PACKAGE = "tarnWeave")
    },
    complete = {
      none <- matrix(0, 0, 0)
      function() .Call("_tarnWeave_localCurvesRequestR", p$x, p$y, p$labels,
                       n_labels, p$breaks, radii, w, rate, none, "complete",
                       "sqrt_difference", FALSE, integer(0), PACKAGE = "tarnWeave")
    },
    closepairs = {
      X <- spatstat.geom::ppp(p$x, p$y, range(p$x), range(p$y), check = FALSE)
      function() spatstat.geom::closepairs(X, rmax, what = "ijd")
    },
    write = {
      dyn.load(writer)
      function() .Call("writeCurvesOutput", n, n_labels, n_bins)
    })
  if (method %in% c("curves", "complete")) invisible(tarnWeave:::localCurvesR)
  reps <- if (method == "closepairs" && n >= 1e6) 1 else 3
  times <- numeric(0)
  for (r in seq_len(reps)) {
    gc()
    t0 <- bench::hires_time()
    result <- call()
    times <- c(times, as.numeric(bench::hires_time() - t0))
    rm(result)
  }
  cat(median(times), "\n")
}

args <- commandArgs(TRUE)
if (length(args) && args[1] == "--child") {
  run_child(args[2], args[3], as.numeric(args[4]), args[5])
  quit(save = "no")
}

for (pkg in c("tarnWeave", "spatstat.geom", "bench")) {
  if (!requireNamespace(pkg, quietly = TRUE)) stop("benchmark needs ", pkg)
}
script <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) normalizePath(sub("^--file=", "", file_arg)) else "bench/spread.R"
})

source(file.path(dirname(script), "floor_writer.R"))
writer <- build_floor_writer(dirname(script))

measure <- function(method, kind, n) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(shQuote(script), "--child", method, kind,
                   format(n, scientific = FALSE), shQuote(writer)),
                 stdout = TRUE, env = malloc_env)
  as.numeric(trimws(tail(out, 1)))
}

kinds <- c(clusters = "20 clusters", outlier = "20 clusters + far outlier",
           groups = "5 far-apart groups")
methods <- c(curves = "local curves", complete = "complete curves",
             closepairs = "closepairs", write = "write output")
sizes <- if (length(args)) as.numeric(args) else c(1e5, 1e6)
rows <- list()
for (n in sizes) {
  floor_time <- measure("write", "clusters", n)
  base <- NA
  for (kind in names(kinds)) {
    t <- vapply(c("curves", "complete", "closepairs"), measure, numeric(1),
                kind = kind, n = n)
    if (kind == "clusters") base <- t[["curves"]]
    rows[[length(rows) + 1]] <- data.frame(
      n = format(n, scientific = TRUE), pattern = kinds[[kind]],
      curves_s = signif(t[["curves"]], 3), complete_s = signif(t[["complete"]], 3),
      closepairs_s = signif(t[["closepairs"]], 3),
      floor_s = signif(floor_time, 3),
      vs_no_outlier = round(t[["curves"]] / base, 2),
      curves_vs_floor = round(t[["curves"]] / floor_time, 2),
      complete_vs_floor = round(t[["complete"]] / floor_time, 2),
      closepairs_vs_curves = round(t[["closepairs"]] / t[["curves"]], 2))
  }
}
table <- do.call(rbind, rows)
rownames(table) <- NULL
print(table, right = FALSE)
