# relabel_test(per_point = TRUE) on a cohort, the per-point p-values in
# memory and written with `file =`, on 4 multisession workers (started and
# the package loaded on them before the clock starts): seconds and the
# main process's peak resident growth (Linux, /proc), and whether the file
# holds what memory holds. Images of n points (default 8 x 5 x 10^4)
# uniform in a square, 5 labels, 20 bins up to about 30 neighbours per
# point, nsim 999 (8 blocks of relabellings an image). Run from the
# package root with tarnWeave, future, HDF5Array and rhdf5 installed:
#   Rscript bench/relabel_file.R [images] [n] [nsim]
source("bench/measure.R")
args <- commandArgs(TRUE)
images <- if (length(args) >= 1) as.integer(args[1]) else 8L
n <- if (length(args) >= 2) as.numeric(args[2]) else 5e4
nsim <- if (length(args) >= 3) as.integer(args[3]) else 999L
suppressPackageStartupMessages(library(tarnWeave))

set.seed(20270105)
side <- 1000
total <- images * n
cells <- data.frame(x = runif(total, 0, side), y = runif(total, 0, side),
                    type = factor(sample(letters[1:5], total, TRUE)),
                    image = rep(sprintf("im%02d", seq_len(images)), each = n))
square <- list(x = c(0, side, side, 0), y = c(0, 0, side, side))
breaks <- seq(0, sqrt(30 / (pi * n / side^2)), length.out = 21)

future::plan(future::multisession, workers = 4)
invisible(future.apply::future_lapply(1:4, function(i) {
  tarnWeave::nearest_labels(0, 0, 1L, 0, 0)
}, future.seed = NULL))
run <- function(file = NULL) {
  set.seed(1)
  suppressWarnings(relabel_test(cells$x, cells$y, cells$type, breaks,
                                nsim = nsim, window = square,
                                image = cells$image, per_point = TRUE,
                                file = file))
}
dir <- tempfile("relabel-file")
dir.create(dir)
cells_mb <- images * n * 5 * 20 * 12 / 2^20
cat(sprintf("%d images x %g points, 5 labels, 20 bins, nsim %d (per-point p and side: %.0f MB); 4 workers; load %s\n",
            images, n, nsim, cells_mb,
            paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
in_memory <- measure(run())
on_file <- measure(run(file.path(dir, "test")))
same <- identical(as.array(on_file$value$point_p), in_memory$value$point_p)
cat(sprintf("%-10s %8s %16s\n", "", "seconds", "main peak growth"))
cat(sprintf("%-10s %8.2f %13.0f MB\n", "in memory", in_memory$seconds, in_memory$peak_mb))
cat(sprintf("%-10s %8.2f %13.0f MB\n", "file =", on_file$seconds, on_file$peak_mb))
cat("identical per-point p-values:", same, "\n")
unlink(dir, recursive = TRUE)
