# Concave hull against GEOS's concave hull (GEOSConcaveHull_r through the
# GEOS C API, a small program in bench/concave_hull_geos.cpp built here), on
# the same uniform and clustered points in the unit square. Run from the
# package root with tarnWeave installed, on Linux (peak memory is read from
# /proc), with libgeos-dev and a C++ compiler:
#   Rscript bench/concave_hull.R
# Times: the .Call alone for tarnWeave (median of bench::mark rounds), and
# beside it the user function concave_hull() with its checks and warnings
# (the rounding and the points outside, from the checked routine) and that
# routine alone, so that what the user function adds shows as a ratio; the
# GEOSConcaveHull_r call alone for GEOS (building its multipoint is left out).
# An installed tarnWeave without the checked routine shows NA there.
# Peak memory: growth of the resident set's high-water mark during that one
# call, each tarnWeave measurement in a fresh R process, and both sides with
# malloc told to hand freed memory back at once (fixed mmap threshold, no
# trim slack), so that memory freed before the call cannot hide it.
# GEOS's ratio is not the concavity: for each point kind and concavity the
# GEOS ratio is picked from a grid, once at 10^4 points, as the one whose
# hull area is closest to tarnWeave's; both areas and vertex counts are
# printed.

measure_memory <- function(args) {
  points <- bench_points(as.numeric(args[1]), args[2])
  concavity <- as.numeric(args[3])
  hull <- tarnWeave:::concaveHullR  # loads the library outside the window
  writeLines("5", "/proc/self/clear_refs")
  before <- status_kib("VmRSS")
  ring <- hull(points$x, points$y, concavity, 0)
  peak <- status_kib("VmHWM")
  cat((peak - before) * 1024, "\n")
}

status_kib <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

bench_points <- function(n, kind) {
  set.seed(20240601 + n + (kind == "clustered"))
  if (kind == "uniform") {
    return(list(x = runif(n), y = runif(n)))
  }
  centres <- matrix(runif(40), ncol = 2)
  k <- sample(20, n, TRUE)
  list(x = centres[k, 1] + rnorm(n, 0, 0.03), y = centres[k, 2] + rnorm(n, 0, 0.03))
}

args <- commandArgs(TRUE)
if (length(args) && args[1] == "--memory") {
  measure_memory(args[-1])
  quit(save = "no")
}

for (pkg in c("tarnWeave", "bench")) {
  if (!requireNamespace(pkg, quietly = TRUE)) stop("benchmark needs ", pkg)
}
script <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) normalizePath(sub("^--file=", "", file_arg)) else "bench/concave_hull.R"
})

geos_exe <- file.path(tempdir(), "concave_hull_geos")
status <- system2(Sys.getenv("CXX", "g++"),
                  c("-O2", "-std=c++17", shQuote(file.path(dirname(script), "concave_hull_geos.cpp")),
                    "-o", shQuote(geos_exe), "-lgeos_c"))
if (status != 0) stop("could not build the GEOS peer (is libgeos-dev installed?)")

malloc_env <- c("MALLOC_MMAP_THRESHOLD_=131072", "MALLOC_TRIM_THRESHOLD_=0")

run_geos <- function(file, ratio) {
  out <- system2(geos_exe, c(shQuote(file), ratio), stdout = TRUE, env = malloc_env)
  values <- as.numeric(sub("^[a-z_]+ ", "", out))
  setNames(values, sub(" .*", "", out))
}

write_points <- function(points) {
  file <- tempfile(fileext = ".bin")
  con <- file(file, "wb")
  writeBin(c(length(points$x), points$x, points$y), con)
  close(con)
  file
}

ring_area <- function(ring) {
  k <- nrow(ring)
  abs(sum(ring[-k, 1] * ring[-1, 2] - ring[-1, 1] * ring[-k, 2])) / 2
}

rscript <- file.path(R.home("bin"), "Rscript")
kinds <- c("uniform", "clustered")
concavities <- c(1, 2, 3)
sizes <- c(1e4, 1e5, 1e6)
geos_grid <- c(0.01, 0.02, 0.05, 0.1, 0.2, 0.3, 0.5)

geos_ratio <- list()
for (kind in kinds) {
  points <- bench_points(1e4, kind)
  file <- write_points(points)
  geos_areas <- vapply(geos_grid, function(g) run_geos(file, g)[["area"]], 0)
  for (concavity in concavities) {
    area <- ring_area(tarnWeave:::concaveHullR(points$x, points$y, concavity, 0))
    geos_ratio[[paste(kind, concavity)]] <- geos_grid[which.min(abs(geos_areas - area))]
  }
  unlink(file)
}

checked_routine <- if (exists("concaveHullCheckedR", asNamespace("tarnWeave"))) {
  get("concaveHullCheckedR", asNamespace("tarnWeave"))
}
median_seconds <- function(expr_fn, rounds) {
  marks <- bench::mark(expr_fn(), iterations = rounds, check = FALSE,
                       filter_gc = FALSE, time_unit = "s")
  as.numeric(marks$median)
}

results <- NULL
for (n in sizes) {
  rounds <- 5
  for (kind in kinds) {
    points <- bench_points(n, kind)
    file <- write_points(points)
    for (concavity in concavities) {
      ring <- tarnWeave:::concaveHullR(points$x, points$y, concavity, 0)
      # The three interleaved round by round, so that a change in the load
      # of the machine falls on all of them.
      times <- replicate(rounds, c(
        routine = median_seconds(function() {
          tarnWeave:::concaveHullR(points$x, points$y, concavity, 0)
        }, 1),
        checked = if (is.null(checked_routine)) NA else median_seconds(function() {
          checked_routine(points$x, points$y, concavity, 0)
        }, 1),
        user = median_seconds(function() {
          suppressWarnings(tarnWeave::concave_hull(points$x, points$y, concavity))
        }, 1)))
      seconds <- apply(times, 1, median)
      memory <- as.numeric(system2(rscript, c(shQuote(script), "--memory", n, kind, concavity),
                                   stdout = TRUE, env = malloc_env))
      ratio <- geos_ratio[[paste(kind, concavity)]]
      geos_runs <- lapply(seq_len(if (n >= 1e6) 1 else 3), function(i) run_geos(file, ratio))
      geos <- geos_runs[[1]]
      geos_seconds <- median(vapply(geos_runs, `[[`, 0, "seconds"))
      results <- rbind(results, data.frame(
        n = n, kind = kind, concavity = concavity, geos_ratio = ratio,
        tw_s = seconds[["routine"]], geos_s = geos_seconds,
        speedup = geos_seconds / seconds[["routine"]],
        checked_s = seconds[["checked"]], user_s = seconds[["user"]],
        user_ratio = seconds[["user"]] / seconds[["routine"]],
        user_speedup = geos_seconds / seconds[["user"]],
        tw_B_pt = memory / n, geos_B_pt = geos[["peak_bytes"]] / n,
        tw_vert = nrow(ring) - 1, geos_vert = geos[["vertices"]] - 1,
        tw_area = ring_area(ring), geos_area = geos[["area"]]))
    }
    unlink(file)
  }
}

options(width = 140)
cat("tw = tarnWeave .Call concaveHullR, geos = GEOSConcaveHull_r, checked = the checked",
    "routine, user = concave_hull(); seconds are medians; user_ratio = user / tw;",
    "B_pt = peak bytes per input point; vert = ring vertices\n")
print(results, digits = 3, row.names = FALSE)

big <- results[results$n == max(sizes), ]
targets <- data.frame(
  target = c("10x faster than GEOS at 10^6 points (slowest case)",
             "peak memory under 200 bytes per point at 10^6 (largest case)",
             "concave_hull() at most 1.15x its routine at 10^6 (largest ratio)"),
  value = c(min(big$speedup), max(big$tw_B_pt), max(big$user_ratio)),
  met = c(min(big$speedup) >= 10, max(big$tw_B_pt) < 200, max(big$user_ratio) <= 1.15))
cat("\nTargets\n")
print(targets, digits = 3, row.names = FALSE)
