# Random labelling tests against the hand loop, in one run. The pattern:
# 10^5 points uniform in the shipped tissue window scaled (about its
# origin) to hold them at the shipped section's density, 5 labels dealt at
# random, 20 bins up to the radius that holds about 30 neighbours per point,
# edge-corrected square-root differences. Run from the package root with
# tarnWeave, future and future.apply installed, on Linux (peak memory is
# read from /proc):
#   Rscript bench/relabel.R [n] [nsim]
#
# Each measurement runs in a fresh R process that builds the pattern, then
# times one call and reads the growth of the resident set's high-water mark
# during it (the mark is reset just before; malloc hands freed memory back
# at once, so memory freed earlier cannot hide it). Methods:
# - relabel_test: relabel_test(nsim = 999), sequential plan;
# - per_point: the same with per_point = TRUE;
# - 4 workers: the same under plan(multisession, workers = 4), the workers
#   started and the package loaded on them before the clock starts;
# - hand loop: what a user writes without relabel_test(), one
#   local_curves(window = ) on sample(labels) and its summary() per
#   relabelling, timed over 20 relabellings and scaled to nsim;
# - loop, factors once: the same loop with the edge factors computed once
#   (disc_window_share()) and passed as area_factor, with the area, so
#   that each local_curves() only counts pairs;
# - one local_curves(): a single call, for scale.
# With --cohort, instead: 16 images of 10^5 points each (each its own
# pattern as above), relabel_test(image = , nsim = 199) sequential and on 2,
# 4 and 8 multisession workers (as many as the machine has cores), the
# workers started beforehand; the speedup per worker against sequential
# (target: at least 0.65), and whether every plan gives the same result.
# The machine may be shared: the script prints the load average.
n <- 1e5
nsim <- 999L
args <- commandArgs(TRUE)
child <- length(args) && args[1] == "--child"
cohort <- "--cohort" %in% args
args <- setdiff(args, "--cohort")
if (!child && length(args) >= 1) n <- as.numeric(args[1])
if (!child && length(args) >= 2) nsim <- as.integer(args[2])
n_labels <- 5L
n_bins <- 20L
loop_runs <- 20L
malloc_env <- c("MALLOC_MMAP_THRESHOLD_=131072", "MALLOC_TRIM_THRESHOLD_=0")

suppressPackageStartupMessages(library(tarnWeave))

bench_pattern <- function(n, seed = 20240607) {
  set.seed(seed)
  density <- nrow(tissue_cells) / abs(tarnWeave:::window_area(
    tarnWeave:::read_window(tissue_window)))
  scale <- sqrt(n / nrow(tissue_cells))
  window <- lapply(tissue_window, function(r) list(x = r$x * scale, y = r$y * scale))
  w <- tarnWeave:::read_window(window)
  box <- range(unlist(lapply(window, `[[`, "x")))
  boy <- range(unlist(lapply(window, `[[`, "y")))
  x <- y <- numeric(0)
  while (length(x) < n) {
    px <- runif(n, box[1], box[2])
    py <- runif(n, boy[1], boy[2])
    inside <- tarnWeave:::points_in_window(px, py, w)
    x <- c(x, px[inside])
    y <- c(y, py[inside])
  }
  rmax <- sqrt(30 / (pi * density))
  list(x = x[seq_len(n)], y = y[seq_len(n)], window = window,
       labels = factor(sample(letters[seq_len(n_labels)], n, TRUE)),
       breaks = seq(0, rmax, length.out = n_bins + 1), area = abs(attr(w, "area")))
}

status_bytes <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

run_child <- function(method, n, nsim) {
  p <- bench_pattern(n)
  call <- switch(method,
    relabel = function() relabel_test(p$x, p$y, p$labels, p$breaks, nsim = nsim,
                                      window = p$window),
    per_point = function() relabel_test(p$x, p$y, p$labels, p$breaks, nsim = nsim,
                                        window = p$window, per_point = TRUE),
    workers = {
      future::plan(future::multisession, workers = 4)
      invisible(future.apply::future_lapply(1:4, function(i) {
        tarnWeave::nearest_labels(0, 0, 1L, 0, 0)
      }, future.seed = NULL))
      function() relabel_test(p$x, p$y, p$labels, p$breaks, nsim = nsim,
                              window = p$window)
    },
    loop = function() {
      for (k in seq_len(loop_runs)) {
        curves <- local_curves(p$x, p$y, sample(p$labels), p$breaks,
                               window = p$window)
        s <- summary(curves)$mean
      }
    },
    loop_factors = {
      factor <- disc_window_share(p$x, p$y, radii = p$breaks[-1], window = p$window)
      function() {
        for (k in seq_len(loop_runs)) {
          curves <- local_curves(p$x, p$y, sample(p$labels), p$breaks,
                                 area_factor = factor, area = p$area)
          s <- summary(curves)$mean
        }
      }
    },
    single = function() local_curves(p$x, p$y, p$labels, p$breaks, window = p$window))
  gc()
  writeLines("5", "/proc/self/clear_refs")
  before <- status_bytes("VmRSS")
  t0 <- proc.time()[["elapsed"]]
  result <- call()
  seconds <- proc.time()[["elapsed"]] - t0
  peak <- status_bytes("VmHWM") - before
  size <- as.numeric(utils::object.size(result))
  entries <- -1
  if (method == "relabel") {
    # Neighbour entries: every kept pair twice, as the kernel reads them.
    one <- local_curves(p$x, p$y, rep(1L, n), c(0, max(p$breaks)), area = 1,
                        transform = "count")
    entries <- sum(one$value)
  }
  if (method == "workers") future::plan(future::sequential)
  cat(seconds, peak, size, entries, "\n")
}

if (child) {
  run_child(args[2], as.numeric(args[3]), as.integer(args[4]))
  quit(save = "no")
}

if (cohort) {
  n_images <- 16L
  nsim <- if (length(args) >= 2) nsim else 199L
  parts <- lapply(seq_len(n_images), function(k) bench_pattern(n, 20240607 + k))
  x <- unlist(lapply(parts, `[[`, "x"))
  y <- unlist(lapply(parts, `[[`, "y"))
  labels <- unlist(lapply(parts, function(p) as.character(p$labels)))
  image <- rep(sprintf("img%02d", seq_len(n_images)), each = n)
  windows <- stats::setNames(lapply(parts, `[[`, "window"), unique(image))
  breaks <- parts[[1]]$breaks
  run <- function() {
    set.seed(1)
    relabel_test(x, y, labels, breaks, nsim = nsim, window = windows, image = image)
  }
  cores <- parallelly::availableCores()
  workers <- c(1L, intersect(c(2L, 4L, 8L), seq_len(cores)))
  cat(sprintf("random labelling, cohort: %d images x %g points, %d relabellings, %d cores; load %s\n",
              n_images, n, nsim, cores, paste(readLines("/proc/loadavg"), collapse = " ")))
  cat(sprintf("%-16s %9s %8s %11s %6s\n", "plan", "seconds", "speedup", "per worker", "same"))
  reference <- NULL
  for (w in workers) {
    if (w == 1L) {
      future::plan(future::sequential)
    } else {
      future::plan(future::multisession, workers = w)
      invisible(future.apply::future_lapply(seq_len(w), function(i) {
        tarnWeave::nearest_labels(0, 0, 1L, 0, 0)
      }, future.seed = NULL))
    }
    gc()
    seconds <- system.time(result <- run())[["elapsed"]]
    if (is.null(reference)) reference <- list(seconds = seconds, result = result)
    speedup <- reference$seconds / seconds
    cat(sprintf("%-16s %9.2f %8.2f %11.2f %6s\n",
                if (w == 1L) "sequential" else sprintf("multisession %d", w),
                seconds, speedup, speedup / w, identical(result, reference$result)))
  }
  future::plan(future::sequential)
  quit(save = "no")
}

script <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) normalizePath(sub("^--file=", "", file_arg)) else "bench/relabel.R"
})
measure <- function(method) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c(shQuote(script), "--child", method, format(n, scientific = FALSE),
                   nsim), stdout = TRUE, env = malloc_env)
  v <- as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]])
  list(seconds = v[1], peak = v[2], size = v[3], entries = v[4])
}

cat(sprintf("random labelling: %g points, %d labels, %d bins, %d relabellings; load %s\n",
            n, n_labels, n_bins, nsim,
            paste(readLines("/proc/loadavg"), collapse = " ")))
methods <- c(relabel = "relabel_test", per_point = "relabel_test, per_point",
             workers = "relabel_test, 4 workers", loop = "hand loop (scaled)",
             loop_factors = "loop, factors once (scaled)",
             single = "one local_curves()")
res <- lapply(names(methods), measure)
names(res) <- names(methods)
for (m in c("loop", "loop_factors")) res[[m]]$seconds <- res[[m]]$seconds * nsim / loop_runs
base <- res$relabel$seconds
mb <- function(b) b / 2^20
cat(sprintf("%-30s %10s %12s %12s %12s\n", "method", "seconds", "vs relabel",
            "peak MB", "result MB"))
for (m in names(methods)) {
  r <- res[[m]]
  cat(sprintf("%-30s %10.2f %12.2f %12.1f %12.1f\n", methods[[m]], r$seconds,
              r$seconds / base, mb(r$peak), mb(r$size)))
}
entries <- res$relabel$entries
cat(sprintf("\nneighbour entries %.3g (%.1f per point); %.2f ns per entry and relabelling\n",
            entries, entries / n, 1e9 * base / (entries * nsim)))
cat(sprintf("hand loop / relabel_test:           %6.1f  (target >= 15)\n",
            res$loop$seconds / base))
cat(sprintf("loop, factors once / relabel_test:  %6.1f\n", res$loop_factors$seconds / base))
cat(sprintf("per_point / without:                %6.2f  (target <= 2)\n",
            res$per_point$seconds / base))
cat(sprintf("1 worker / 4 workers:               %6.2f  (target >= 2.6)\n",
            base / res$workers$seconds))
cat(sprintf("peak over (entries x 12 bytes + result): %.2f without per_point, %.2f with\n",
            res$relabel$peak / (entries * 12 + res$relabel$size),
            res$per_point$peak / (entries * 12 + res$per_point$size)))
