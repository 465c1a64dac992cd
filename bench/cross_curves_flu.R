# cross_curves(correction = "border") for one label pair (M2 -> HA) on
# spatstat's flu data (41 small dense images, 3 labels; the pair in the 22
# images that have HA), 50 bins up to 800 nm, against Kcross(correction =
# "border") on the same images at the same radii, and against the same call
# with every pair. Median of 5 after a warm-up. Target: at least 8 times
# faster than Kcross.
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
median_of <- function(f, times = 5) {
  f()
  stats::median(vapply(seq_len(times), function(i) system.time(f())[["elapsed"]],
                       numeric(1)))
}
t_kcross <- median_of(function() {
  for (p in pats[with_ha]) Kcross(p, "M2", "HA", r = fbreaks, correction = "border")
})
t_pair <- median_of(function() {
  cross_curves(fx, fy, flab, fbreaks, window = fwin, image = ids,
               correction = "border", pairs = c("M2", "HA"))
})
t_all <- median_of(function() {
  cross_curves(fx, fy, flab, fbreaks, window = fwin, image = ids,
               correction = "border")
})
pair <- cross_curves(fx, fy, flab, fbreaks, window = fwin, image = ids,
                     correction = "border", pairs = c("M2", "HA"))
first <- which(with_ha)[1]
k1 <- Kcross(pats[[first]], "M2", "HA", r = fbreaks, correction = "border")
agree <- max(abs(pair$K[as.character(first), "M2", "HA", ] / k1$border[-1] - 1),
             na.rm = TRUE)
cat(sprintf("(2) flu, %d images, pair M2 -> HA, 50 bins to 800 nm, border correction\n",
            length(pats)))
print(data.frame(
  run = c("Kcross(), the 22 images with HA", "cross_curves(pairs = M2 -> HA)",
          "cross_curves(), every pair"),
  seconds = round(c(t_kcross, t_pair, t_all), 4),
  against_Kcross = round(t_kcross / c(t_kcross, t_pair, t_all), 2)), row.names = FALSE)
cat(sprintf("largest relative difference from Kcross in the first image with HA: %.3g\n", agree))
cat(sprintf("target: one pair at least 8x faster than Kcross: %s\n",
            t_kcross / t_pair >= 8))
