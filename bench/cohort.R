# Cohorts on 1, 2, 4 and 8 multisession workers, side by side in one run:
#   Rscript bench/cohort.R [reps]           (default 1: each call timed once)
# Needs tarnWeave and future installed; peak memory is read from /proc
# (Linux), NA elsewhere.
#
# (1) Every per-point array: local_curves(image = ) on 16 images of 5e4
#     points, 5 labels of equal share, 20 bins up to the radius holding 30
#     neighbours on average, each image uniform in the unit square with that
#     square as its window (edge-corrected): a 640 MB result. Columns:
#     - seconds, and the speedup against the sequential run;
#     - compute only: the same images computed by the same user function on
#       the same plan, each worker returning nothing (what the computation
#       costs without moving or combining the values);
#     - combine: seconds the main process spends putting values into the
#       result after they are computed (flags and rates; under a parallel
#       plan also reading each image's block into the table), and its share
#       of the run;
#     - peak memory: growth of the main process's resident high-water mark
#       during the call (beside the result's size) and the largest growth on
#       a worker (beside one image's values).
#     Targets: the combine at most 10% of the sequential run; 4 workers at
#     least 1.5 times faster than sequential.
# (2) Reduced results, each worker returning only its image's: 16 images of
#     1e5 points of a tissue-like section (12 tumour nests and 8 immune
#     aggregates in stroma, each its own mix of the 5 labels), 20 bins as
#     above: local_curves(summary = TRUE), cross_curves(correction =
#     "border"), and curve_regions(by = "image", k = 5) on curves of the
#     same points at 2 radii (computed once beforehand, not timed). Target:
#     at least 0.65 x workers speedup against sequential at 2, 4 and 8
#     workers, with identical results.
# Each plan is made fresh and its workers load the package before the clock
# starts, so worker start-up is left out; sending the images and taking
# the results back are in.
suppressPackageStartupMessages({
  library(tarnWeave)
  library(future)
})
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 1L

n_images <- 16L
labels5 <- letters[1:5]
square <- list(x = c(0, 1, 1, 0), y = c(0, 0, 1, 1))
radius_for <- function(n, neighbours) sqrt(neighbours / (pi * n))

uniform_cohort <- function(n) {
  set.seed(1)
  total <- n_images * n
  list(x = runif(total), y = runif(total),
       labels = factor(sample(labels5, total, TRUE), levels = labels5),
       image = rep(sprintf("img%02d", seq_len(n_images)), each = n),
       breaks = seq(0, radius_for(n, 30), length.out = 21))
}

source("bench/measure.R")

section_cohort <- function(n) {
  parts <- lapply(seq_len(n_images), function(k) section(n, k))
  list(x = unlist(lapply(parts, `[[`, "x")), y = unlist(lapply(parts, `[[`, "y")),
       labels = factor(unlist(lapply(parts, `[[`, "labels")), levels = labels5),
       image = rep(sprintf("img%02d", seq_len(n_images)), each = n),
       breaks = seq(0, radius_for(n, 30), length.out = 21))
}

# Resident memory in MB: the high-water mark (reset by writing 5 to
# clear_refs) and the current size.
proc_mb <- function(field) {
  s <- tryCatch(readLines("/proc/self/status"), error = function(e) character(0))
  line <- grep(paste0("^", field, ":"), s, value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
reset_peak <- function() {
  invisible(tryCatch(cat("5", file = "/proc/self/clear_refs"),
                     error = function(e) NULL))
}
# Runs f() once on every worker of the plan: each call holds its worker long
# enough for the others to be taken.
on_each_worker <- function(f, workers) {
  if (workers == 1L) return(list(f()))
  for (attempt in 1:5) {
    fs <- lapply(seq_len(workers), function(i) {
      future(list(pid = Sys.getpid(), value = {
        Sys.sleep(0.3)
        f()
      }), seed = NULL)
    })
    got <- value(fs)
    if (!anyDuplicated(vapply(got, `[[`, numeric(1), "pid"))) {
      return(lapply(got, `[[`, "value"))
    }
  }
  stop("could not reach every worker once")
}

timed <- function(f) {
  best <- Inf
  value <- NULL
  for (i in seq_len(reps)) {
    gc()
    t <- system.time(value <- f())[["elapsed"]]
    best <- min(best, t)
  }
  list(seconds = best, value = value)
}

# Seconds spent in the main process's combining functions, by trace().
ns <- asNamespace("tarnWeave")
spent <- new.env()
spent$combine <- 0
for (name in c("combine_image_curves", "put_block")) {
  trace(name, where = ns, print = FALSE,
        tracer = bquote(assign(.(paste0("start_", name)),
                               proc.time()[["elapsed"]], envir = .(spent))),
        exit = bquote(assign("combine", get("combine", envir = .(spent)) +
                               proc.time()[["elapsed"]] -
                               get(.(paste0("start_", name)), envir = .(spent)),
                             envir = .(spent))))
}

cat("uptime:", system("uptime", intern = TRUE), "\n")
cat("cores:", parallelly::availableCores(), " reps:", reps, "\n\n")

full <- uniform_cohort(5e4)
reduced <- section_cohort(1e5)
region_curves <- local_curves(reduced$x, reduced$y, reduced$labels,
                              reduced$breaks[c(1, 11, 21)], window = square,
                              image = reduced$image)
result_mb <- length(full$x) * 5 * 20 * 8 / 2^20
image_mb <- result_mb / n_images

run_full <- function() {
  local_curves(full$x, full$y, full$labels, full$breaks, window = square,
               image = full$image)
}
# The same images through the same user function on the same plan, each
# returning nothing.
compute_only <- function() {
  groups <- split(seq_along(full$x), full$image)
  tarnWeave:::cohort_map(function(k) {
    at <- groups[[k]]
    list(x = full$x[at], y = full$y[at], labels = full$labels[at])
  }, function(task, breaks, window) {
    tarnWeave::local_curves(task$x, task$y, task$labels, breaks, window = window)
    NULL
  }, breaks = full$breaks, window = square, ids = names(groups))
}
reduced_runs <- list(
  "local_curves(summary = TRUE)" = function() {
    local_curves(reduced$x, reduced$y, reduced$labels, reduced$breaks,
                 window = square, image = reduced$image, summary = TRUE)
  },
  "cross_curves()" = function() {
    cross_curves(reduced$x, reduced$y, reduced$labels, reduced$breaks,
                 window = square, correction = "border", image = reduced$image)
  },
  "curve_regions(by = \"image\")" = function() {
    set.seed(1)
    suppressWarnings(curve_regions(region_curves, k = 5, by = "image"))
  })

plans <- c(1L, 2L, 4L, 8L)
rows <- list()
reduced_times <- matrix(NA_real_, length(reduced_runs), length(plans),
                        dimnames = list(names(reduced_runs), plans))
reduced_same <- matrix(NA, length(reduced_runs), length(plans),
                       dimnames = dimnames(reduced_times))
reference <- list()
for (w in plans) {
  if (w == 1L) {
    plan(sequential)
  } else {
    plan(multisession, workers = w)
    invisible(on_each_worker(function() loadNamespace("tarnWeave"), w))
  }
  base_main <- proc_mb("VmRSS")
  invisible(on_each_worker(reset_peak, w))
  base_workers <- unlist(on_each_worker(function() proc_mb("VmRSS"), w))
  reset_peak()
  spent$combine <- 0
  got <- timed(run_full)
  peak_main <- proc_mb("VmHWM") - base_main
  peak_workers <- if (w == 1L) NA_real_ else
    max(unlist(on_each_worker(function() proc_mb("VmHWM"), w)) - base_workers)
  combine <- spent$combine / reps
  if (w == 1L) reference$full <- got$value
  same <- identical(got$value, reference$full)
  got$value <- NULL
  invisible(gc())
  compute <- timed(compute_only)$seconds
  rows[[length(rows) + 1L]] <- data.frame(
    plan = if (w == 1L) "sequential" else sprintf("multisession %d", w),
    seconds = got$seconds, compute_only = compute, combine = combine,
    main_peak_mb = peak_main, worker_peak_mb = peak_workers, same = same)
  for (name in names(reduced_runs)) {
    r <- timed(reduced_runs[[name]])
    if (w == 1L) reference[[name]] <- r$value
    reduced_times[name, as.character(w)] <- r$seconds
    reduced_same[name, as.character(w)] <- identical(r$value, reference[[name]])
  }
  invisible(gc())
}
plan(sequential)
for (name in c("combine_image_curves", "put_block")) untrace(name, where = ns)

full_table <- do.call(rbind, rows)
seq_time <- full_table$seconds[1]
cat(sprintf(paste("(1) local_curves(image = ): %d images x 5e4 points, 5 labels,",
                  "20 bins, square windows; result %.0f MB, one image %.0f MB\n"),
            n_images, result_mb, image_mb))
cat(sprintf("%-15s %8s %8s %13s %9s %8s %14s %16s %5s\n", "plan", "seconds",
            "speedup", "compute only", "combine", "share", "main peak MB",
            "worker peak MB", "same"))
for (i in seq_len(nrow(full_table))) {
  r <- full_table[i, ]
  cat(sprintf("%-15s %8.2f %8.2f %13.2f %9.3f %7.1f%% %14.0f %16.0f %5s\n",
              r$plan, r$seconds, seq_time / r$seconds, r$compute_only,
              r$combine, 100 * r$combine / r$seconds, r$main_peak_mb,
              r$worker_peak_mb, r$same))
}
share <- full_table$combine[1] / seq_time
four <- seq_time / full_table$seconds[full_table$plan == "multisession 4"]
cat(sprintf("target: combine at most 10%% of the sequential run: %.1f%% (%s)\n",
            100 * share, if (share <= 0.1) "met" else "not met"))
cat(sprintf("target: 4 workers at least 1.5x faster than sequential: %.2fx (%s)\n",
            four, if (four >= 1.5) "met" else "not met"))
cat(sprintf(paste("moving the values: %.0f MB in %.2f s beyond the computation",
                  "on 4 workers\n\n"), result_mb,
            full_table$seconds[3] - full_table$compute_only[3]))

cat("(2) reduced results: 16 images x 1e5 points, 5 labels, 20 bins; seconds",
    "(speedup per worker)\n")
cat(sprintf("%-30s %10s %16s %16s %16s %6s %8s\n", "function", "sequential",
            "2 workers", "4 workers", "8 workers", "same", "target"))
for (name in names(reduced_runs)) {
  t <- reduced_times[name, ]
  per <- t[1] / t[-1] / plans[-1]
  cells <- sprintf("%6.2f (%5.2f)", t[-1], per)
  cat(sprintf("%-30s %10.2f %16s %16s %16s %6s %8s\n", name, t[1], cells[1],
              cells[2], cells[3], all(reduced_same[name, ]),
              if (all(per >= 0.65)) "met" else "not met"))
}
cat("target: at least 0.65 x workers speedup at 2, 4 and 8 workers\n")
