# curve_regions() of a cohort's curves on file against the same curves in
# memory, side by side in one run:
#   Rscript bench/regions_file.R [images] [points per image]   (default 4, 1e5)
# Needs tarnWeave, HDF5Array and rhdf5. Peak memory is read from /proc
# (Linux), NA elsewhere.
#
# local_curves(image = ) on the tissue-like sections of bench/measure.R, 5
# labels, 10 bins (50 features per point), written once to a file and once
# kept in memory; then curve_regions(k = 6, algorithm = "Lloyd") by cohort
# on each, from the same seed, the starts on 2e4 sampled points. Columns:
# seconds and the growth of this session's resident high-water mark during
# the clustering, beside the size of the feature matrix the in-memory run
# holds. The regions must be identical. Hartigan-Wong is left out: its
# refinement needs every point at once, on file as in memory.
suppressPackageStartupMessages(library(tarnWeave))
source("bench/measure.R")
args <- commandArgs(trailingOnly = TRUE)
images <- if (length(args) >= 1) as.integer(args[1]) else 4L
per_image <- if (length(args) >= 2) as.numeric(args[2]) else 1e5

cat("machine:", parallel::detectCores(), "cores;",
    "uptime:", system("uptime", intern = TRUE), "\n\n")
parts <- lapply(seq_len(images), function(i) section(per_image, seed = i))
x <- unlist(lapply(parts, `[[`, "x"))
y <- unlist(lapply(parts, `[[`, "y"))
labels <- unlist(lapply(parts, function(p) as.character(p$labels)))
image <- rep(sprintf("s%02d", seq_len(images)), each = per_image)
breaks <- seq(0, 0.02, length.out = 11)
dir <- tempfile("regions-bench")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE))
run <- function(curves) {
  set.seed(7)
  curve_regions(curves, k = 6, algorithm = "Lloyd", iter.max = 30,
                sample_size = 2e4)
}
# The file run first, while this session holds no values: R collects its
# garbage later the more it holds, which would count against it.
on_file <- local_curves(x, y, labels, breaks = breaks, area = 1, image = image,
                        file = file.path(dir, "curves"))
file_run <- measure(run(on_file))
in_memory <- local_curves(x, y, labels, breaks = breaks, area = 1, image = image)
mem_run <- measure(run(in_memory))
features_mb <- length(in_memory$value) * 8 / 2^20
rm(in_memory)
out <- data.frame(run = c("in memory", "on file"),
                  seconds = round(c(mem_run$seconds, file_run$seconds), 2),
                  peak_mb = round(c(mem_run$peak_mb, file_run$peak_mb)))
cat(sprintf("%d images x %g points, %d features: feature matrix %.0f MB\n",
            images, per_image, 50L, features_mb))
print(out, row.names = FALSE)
cat("regions identical:", identical(mem_run$value, file_run$value), "\n")
