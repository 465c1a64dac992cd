# Per-point results to a file, and only the pairs asked for, side by side in
# one run:
#   Rscript bench/cohort_file.R [workers]        (default 4)
# Needs tarnWeave, future, HDF5Array and rhdf5, spatstat.explore and
# spatstat.data. Peak memory is read from /proc (Linux), NA elsewhere.
#
# (1) local_curves(image = ) on 16 images of 2.5e5 points, 5 labels of equal
#     share, 20 bins up to the radius holding 30 neighbours on average, no
#     edge correction (area 1): a 3.2 GB per-point result.
#     - sequential, in memory (the reference);
#     - `workers` multisession workers, in memory (each worker writes its
#       image's block to a file of its own under tempdir(), which this
#       session reads into the result's rows);
#     - `workers` multisession workers, `file =` (each worker writes its
#       image's block to its own HDF5 file; only flags and rates return;
#       a worker takes runs of 4 images, each one's write going on while it
#       computes the next);
#     - the same with the file on /dev/shm (memory), where there is one;
#     and, as what the file path costs on this machine's disk, the time to
#     write one image's block through the page cache with writeBin() and as
#     the file run writes it (past the page cache where the system allows:
#     on Linux a writer whose dirty pages pass the kernel's threshold is held
#     to the rate of the cache's write-back). Columns: seconds, speedup
#     against the sequential run, and the growth of this session's resident
#     high-water mark during the call. Targets: the file run at least 2.5
#     times faster than the sequential one, its peak growth at most 500 MB.
#     Each plan's workers are started and have loaded the package before
#     the clock starts. The file run's values are checked against the
#     sequential ones on a sample of rows (all of them would need the 3 GB
#     in memory twice).
# (2) cross_curves(correction = "border") for one label pair (M2 -> HA) on
#     spatstat's flu data (41 images, 3 labels; the pair in the 22 images
#     that have HA), 50 bins up to 800 nm, against Kcross(correction =
#     "border") on the same images at the same radii, and against the same
#     call with every pair. Medians over 9 rounds of runs of calls, the
#     three in turn (see its header). Target: at least 8 times faster than
#     Kcross. Alone: Rscript bench/cross_curves_flu.R.
suppressPackageStartupMessages({
  library(tarnWeave)
  library(future)
})
source("bench/measure.R")
args <- commandArgs(trailingOnly = TRUE)
workers <- if (length(args)) as.integer(args[1]) else 4L

cat("machine:", parallel::detectCores(), "cores;",
    "uptime:", system("uptime", intern = TRUE), "\n\n")

n_images <- 16L
n <- 2.5e5
labels5 <- letters[1:5]
set.seed(1)
total <- n_images * n
cohort <- list(x = runif(total), y = runif(total),
               labels = factor(sample(labels5, total, TRUE), levels = labels5),
               image = rep(sprintf("img%02d", seq_len(n_images)), each = n),
               breaks = seq(0, sqrt(30 / (pi * n)), length.out = 21))
run <- function(file = NULL) {
  local_curves(cohort$x, cohort$y, cohort$labels, breaks = cohort$breaks,
               area = 1, image = cohort$image, file = file)
}
result_gb <- total * 5 * 20 * 8 / 1e9
cat(sprintf("(1) %d images x %g points, 5 labels, 20 bins: %.2f GB per-point result\n",
            n_images, n, result_gb))

# The file run's packages loaded here too, before any clock starts.
invisible(requireNamespace("HDF5Array", quietly = TRUE))
start_plan <- function(k) {
  if (k == 1L) {
    plan(sequential)
  } else {
    plan(multisession, workers = k)
    # Workers up and the package loaded before the clock starts.
    invisible(value(lapply(seq_len(k), function(i) {
      future({
        Sys.sleep(0.3)
        requireNamespace("tarnWeave", quietly = TRUE) &&
          requireNamespace("rhdf5", quietly = TRUE)
      }, seed = NULL)
    })))
  }
}

dirty_setting <- function(name) {
  path <- file.path("/proc/sys/vm", name)
  if (file.exists(path)) readLines(path, warn = FALSE) else NA
}

rows <- sort(sample(total, 2000))
start_plan(1L)
seq_run <- measure(run())
sample_seq <- seq_run$value$value[rows, , , drop = FALSE]
seq_run$value <- NULL
gc(full = TRUE)

start_plan(workers)
mem_run <- measure(run())
mem_run$value <- NULL
gc(full = TRUE)

dir <- tempfile("cohort-file")
file_run <- measure(run(file = dir))
same <- identical(as.array(file_run$value$value[rows, , , drop = FALSE]),
                  sample_seq)
file_run$value <- NULL
unlink(dir, recursive = TRUE)
# The same on a memory-backed file system, where there is one: what the
# workers reach when the disk is not what holds them up.
shm_run <- NULL
if (dir.exists("/dev/shm")) {
  shm <- tempfile("cohort-file", tmpdir = "/dev/shm")
  shm_run <- measure(run(file = shm))
  shm_run$value <- NULL
  unlink(shm, recursive = TRUE)
}
plan(sequential)

block <- array(runif(n * 100), c(n, 5, 20))
scratch <- tempfile()
write_cached <- system.time(writeBin(as.vector(block), scratch))[["elapsed"]]
unlink(scratch)
scratch <- tempfile(fileext = ".h5")
write_file <- system.time(tarnWeave:::write_block(block, scratch))[["elapsed"]]
unlink(scratch)
rm(block)

rows_out <- rbind(
  c("sequential, in memory", seq_run$seconds, 1, seq_run$peak_mb),
  c(sprintf("%d workers, in memory", workers), mem_run$seconds,
    seq_run$seconds / mem_run$seconds, mem_run$peak_mb),
  c(sprintf("%d workers, file =", workers), file_run$seconds,
    seq_run$seconds / file_run$seconds, file_run$peak_mb),
  if (!is.null(shm_run)) c(sprintf("%d workers, file = on /dev/shm", workers),
                           shm_run$seconds, seq_run$seconds / shm_run$seconds,
                           shm_run$peak_mb))
table <- data.frame(run = rows_out[, 1], seconds = round(as.numeric(rows_out[, 2]), 2),
                    speedup = round(as.numeric(rows_out[, 3]), 2),
                    peak_mb = round(as.numeric(rows_out[, 4])))
print(table, row.names = FALSE)
cat(sprintf("file run's values (2000 sampled rows) identical to the sequential run's: %s\n",
            same))
cat(sprintf("writing one image's block (%.0f MB): with writeBin() %.2f s, as the file run does %.2f s\n",
            n * 100 * 8 / 1e6, write_cached, write_file))
cat(sprintf("(the workers of each parallel run were started, and had loaded the package, before its clock started; vm.dirty_ratio %s, vm.dirty_background_ratio %s)\n",
            dirty_setting("dirty_ratio"), dirty_setting("dirty_background_ratio")))
cat(sprintf("targets: file run %.2fx the sequential run (>= 2.5: %s); peak growth %.0f MB (<= 500: %s)\n\n",
            seq_run$seconds / file_run$seconds, seq_run$seconds / file_run$seconds >= 2.5,
            file_run$peak_mb, isTRUE(file_run$peak_mb <= 500)))

# (2) One pair on the flu data.
source("bench/cross_curves_flu.R")
