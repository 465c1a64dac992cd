# Cohort benchmark: 16 images of 4 x 10^4 points each (four labels, uniform
# in a 2000 x 2000 square, edge-corrected curves over five bins up to 50),
# one local_curves(image = ) call, sequential and on 2, 4 and 8 multisession
# workers (as many as the machine has cores). Each worker count is a fresh
# plan whose workers have loaded the package before the clock starts, so
# the figures leave out worker start-up but include sending the images out
# and the curves back. Prints elapsed seconds (best of `reps`), the speedup
# over the sequential run of the same session and the speedup per worker
# (target: at least 0.65), and checks that every plan gives the same values.
# A larger last edge `rmax` (default 50) gives each image more work for the
# same size of result, which shows how much of the time is shipping values.
#
# Rscript bench/cohort.R [reps] [rmax]
suppressPackageStartupMessages({
  library(tarnWeave)
  library(future)
})
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 3L
rmax <- if (length(args) > 1L) as.numeric(args[2]) else 50

set.seed(42)
n_images <- 16L
per_image <- 4e4L
side <- 2000
n <- n_images * per_image
image <- rep(sprintf("img%02d", seq_len(n_images)), each = per_image)
x <- runif(n, 0, side)
y <- runif(n, 0, side)
type <- factor(sample(c("tumour", "T cell", "macrophage", "stroma"), n, TRUE))
square <- list(x = c(0, side, side, 0), y = c(0, 0, side, side))
breaks <- seq(0, rmax, length.out = 6)

run <- function() {
  local_curves(x, y, type, breaks = breaks, window = square, image = image)
}
time_best <- function() {
  best <- Inf
  for (i in seq_len(reps)) {
    gc()
    t <- system.time(value <- run())[["elapsed"]]
    best <- min(best, t)
  }
  list(seconds = best, value = value)
}

cores <- parallelly::availableCores()
workers <- c(1L, intersect(c(2L, 4L, 8L), seq_len(cores)))
cat(sprintf("cohort: %d images x %d points, %d bins up to %g, %d cores, best of %d\n",
            n_images, per_image, length(breaks) - 1L, rmax, cores, reps))
cat(sprintf("%-12s %9s %8s %12s %6s\n", "plan", "seconds", "speedup",
            "per worker", "same"))
reference <- NULL
for (w in workers) {
  if (w == 1L) {
    plan(sequential)
  } else {
    plan(multisession, workers = w)
    # Load the package on every worker before timing.
    invisible(future.apply::future_lapply(seq_len(w), function(i) {
      tarnWeave::nearest_labels(0, 0, 1L, 0, 0)
    }, future.seed = NULL))
  }
  res <- time_best()
  if (is.null(reference)) reference <- res
  speedup <- reference$seconds / res$seconds
  cat(sprintf("%-12s %9.2f %8.2f %12.2f %6s\n",
              if (w == 1L) "sequential" else sprintf("multisession %d", w),
              res$seconds, speedup, speedup / w,
              identical(res$value, reference$value)))
}
plan(sequential)
