# cross_curves(correction = "border") for one label pair (M2 -> HA) on
# spatstat's flu data (41 small dense images, 3 labels; the pair in the 22
# images that have HA), 50 bins up to 800 nm, against Kcross(correction =
# "border") called as a user would, image by image on the same 22 patterns
# at the same radii (its r: 0 and our 50 bin edges), and against the same
# call with every pair. cross_curves() is given all 41 images (the 19
# without HA cost it a little, Kcross nothing).
# Each sample times a run of calls (about 0.1 s or more, so that the clock's
# resolution does not count), the three in turn within a round so that they
# share the machine's load; 9 rounds after a warm-up. Printed: the median
# time per call, the range over the rounds, and the ratio of the medians
# (with its range over the rounds, each round's own ratio). Target: one
# pair at least 8 times faster than Kcross.
#   Rscript bench/cross_curves_flu.R       (also the end of bench/cohort_file.R)
# Needs tarnWeave, spatstat.explore and spatstat.data.
suppressPackageStartupMessages({
  library(tarnWeave)
  library(spatstat.geom)
  library(spatstat.explore)
})
data("flu", package = "spatstat.data")
pats <- flu$pattern
ids <- rep(seq_along(pats), vapply(pats, npoints, integer(1)))
fx <- unlist(lapply(pats, function(p) p$x))
fy <- unlist(lapply(pats, function(p) p$y))
flab <- factor(unlist(lapply(pats, function(p) as.character(marks(p)))))
fwin <- lapply(pats, function(p) {
  b <- Window(p)
  list(x = b$xrange[c(1, 2, 2, 1)], y = b$yrange[c(1, 1, 2, 2)])
})
names(fwin) <- seq_along(pats)
fbreaks <- seq(0, 800, length.out = 51)
with_ha <- vapply(pats, function(p) "HA" %in% levels(marks(p)), logical(1))
runs <- list(
  kcross = function() {
    for (p in pats[with_ha]) Kcross(p, "M2", "HA", r = fbreaks, correction = "border")
  },
  pair = function() {
    cross_curves(fx, fy, flab, fbreaks, window = fwin, image = ids,
                 correction = "border", pairs = c("M2", "HA"))
  },
  every = function() {
    cross_curves(fx, fy, flab, fbreaks, window = fwin, image = ids,
                 correction = "border")
  })
per_call <- function(f, calls) {
  system.time(for (i in seq_len(calls)) f())[["elapsed"]] / calls
}
# Calls per sample, from one timed call each.
calls <- vapply(runs, function(f) {
  f()
  max(1L, as.integer(ceiling(0.1 / max(per_call(f, 1), 1e-4))))
}, integer(1))
rounds <- 9
times <- matrix(NA_real_, rounds, length(runs), dimnames = list(NULL, names(runs)))
for (k in seq_len(rounds)) {
  for (name in names(runs)) times[k, name] <- per_call(runs[[name]], calls[[name]])
}
pair <- runs$pair()
every <- runs$every()
first <- which(with_ha)[1]
k1 <- Kcross(pats[[first]], "M2", "HA", r = fbreaks, correction = "border")
agree <- max(abs(pair$K[as.character(first), "M2", "HA", ] / k1$border[-1] - 1),
             na.rm = TRUE)
ms <- function(v) sprintf("%.2f", 1000 * v)
med <- apply(times, 2, stats::median)
ratio <- times[, "kcross"] / times
cat(sprintf("(2) flu, %d images, pair M2 -> HA, 50 bins to 800 nm, border correction\n",
            length(pats)))
cat(sprintf("load average %s, %d cores\n",
            paste(scan("/proc/loadavg", what = "", n = 3, quiet = TRUE), collapse = " "),
            parallel::detectCores()))
print(data.frame(
  run = c("Kcross(), the 22 images with HA", "cross_curves(pairs = M2 -> HA)",
          "cross_curves(), every pair"),
  ms_per_call = ms(med),
  range = paste(ms(apply(times, 2, min)), "-", ms(apply(times, 2, max))),
  against_Kcross = sprintf("%.2f", med[["kcross"]] / med),
  rounds = paste(sprintf("%.2f", apply(ratio, 2, min)), "-",
                 sprintf("%.2f", apply(ratio, 2, max)))), row.names = FALSE)
cat(sprintf("the pair's K identical to the run with every pair: %s\n",
            identical(pair$K[, "M2", "HA", ], every$K[, "M2", "HA", ])))
cat(sprintf(paste0("largest relative difference from Kcross in the first image with HA: %.3g ",
                   "(Kcross's own grid for the centres' boundary distances; see ?cross_curves)\n"),
            agree))
cat(sprintf("target: one pair at least 8x faster than Kcross: %s\n",
            med[["kcross"]] / med[["pair"]] >= 8))
