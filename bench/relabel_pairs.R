# relabel_test(pairs =) for one pair against the run over every pair, in
# one run, with the same seed: n points (default 5 x 10^4) uniform in a
# square, 8 labels dealt at random (the last four rarer), 20 bins up to the
# radius that holds about 30 neighbours per point, edge-corrected
# square-root differences, nsim 999, sequential plan. Settings:
# - plain: one label per point (the fast way);
# - per point: the same with per_point = TRUE;
# - weights: point weights (the dense way: sums in the kernels' order);
# - fixed: labels e to h fixed and in no pair, so their points are left out
#   of the neighbour search altogether.
# Each line: seconds of both runs, their ratio, and whether the pair's
# values (every array of the result, the kept null not kept) are identical.
# Run from the package root with tarnWeave installed:
#   Rscript bench/relabel_pairs.R [n] [nsim]
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 5e4
nsim <- if (length(args) >= 2) as.integer(args[2]) else 999L
suppressPackageStartupMessages(library(tarnWeave))
future::plan("sequential")

set.seed(20270105)
side <- 1000
labels <- letters[1:8]
cells <- data.frame(
  x = runif(n, 0, side), y = runif(n, 0, side),
  type = factor(sample(labels, n, TRUE, prob = rep(c(2, 1), each = 4)),
                levels = labels),
  w = runif(n, 0.5, 2))
square <- list(x = c(0, side, side, 0), y = c(0, 0, side, side))
rmax <- sqrt(30 / (pi * n / side^2))
breaks <- seq(0, rmax, length.out = 21)
pair <- c("a", "b")

settings <- list(
  plain = list(),
  `per point` = list(per_point = TRUE),
  weights = list(weights = cells$w),
  fixed = list(fixed = c("e", "f", "g", "h")))

run <- function(setting, pairs) {
  set.seed(1)
  t <- system.time(out <- suppressWarnings(do.call(relabel_test, c(
    list(cells$x, cells$y, cells$type, breaks, nsim = nsim, window = square,
         pairs = pairs), setting))))[["elapsed"]]
  list(out = out, seconds = t)
}

# The asked pair's values of every array of the result.
pair_values <- function(r) {
  fields <- c("observed", "null_mean", "null_sd", "z", "p_value", "lower",
              "upper", "global_lower", "global_upper", "global_p")
  v <- lapply(fields, function(f) {
    a <- r[[f]]
    if (length(dim(a)) == 3L) a[pair[1], pair[2], ] else a[pair[1], pair[2]]
  })
  if (!is.null(r$point_p)) {
    on <- as.character(cells$type) == pair[1]
    v <- c(v, list(r$point_p[on, pair[2], ], r$point_side[on, pair[2], ]))
  }
  v
}

cat(sprintf("%g points, 8 labels, 20 bins, nsim %d, one pair %s -> %s; load %s\n",
            n, nsim, pair[1], pair[2],
            paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
cat(sprintf("%-10s %10s %10s %8s %10s\n", "setting", "all pairs", "one pair",
            "ratio", "identical"))
for (name in names(settings)) {
  full <- run(settings[[name]], NULL)
  part <- run(settings[[name]], pair)
  same <- identical(pair_values(part$out), pair_values(full$out))
  cat(sprintf("%-10s %9.2fs %9.2fs %7.1fx %10s\n", name, full$seconds,
              part$seconds, full$seconds / part$seconds, same))
}
