# Size of the global random labelling tests under the null, on real cell
# locations: spatstat's amacrine, lansing and betacells patterns and the
# shipped tissue section, each cut into many small images (random subsets
# of its points), labels dealt out again at random so that random labelling
# holds. For each global test (studentised, DCLF, MAD, extreme rank) and
# nsim in 19, 39 and 99, the share of images whose global p-value is at
# most 0.05 (and 0.01), with its binomial standard error. An exact test
# gives at most the level (less where ties are many, since ties count
# against the observed curve). Run from the package root with tarnWeave
# and spatstat.data installed:
#   Rscript bench/relabel_size.R [images] [points_per_image]
# Left out: strata, fixed labels, intensities and memberships (the same
# exchangeability argument holds for them; the tests check the statistics
# those produce).
suppressPackageStartupMessages(library(tarnWeave))
args <- commandArgs(trailingOnly = TRUE)
images <- if (length(args) >= 1) as.integer(args[1]) else 3000L
size <- if (length(args) >= 2) as.integer(args[2]) else 40L

patterns <- list(tissue = data.frame(x = tissue_cells$x, y = tissue_cells$y))
if (requireNamespace("spatstat.data", quietly = TRUE)) {
  for (name in c("amacrine", "lansing", "betacells")) {
    X <- local({
      data(list = name, package = "spatstat.data", envir = environment())
      get(name)
    })
    patterns[[name]] <- data.frame(x = X$x, y = X$y)
  }
}

cat(sprintf("%d images of %d points each, 3 labels, 4 bins; load average %s\n",
            images, size, paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
rows <- list()
for (name in names(patterns)) {
  P <- patterns[[name]]
  set.seed(1)
  at <- as.vector(replicate(images, sample(nrow(P), size)))
  cells <- data.frame(x = P$x[at], y = P$y[at],
                      type = factor(sample(c("a", "b", "c"), images * size, TRUE)),
                      image = rep(seq_len(images), each = size))
  span <- max(diff(range(P$x)), diff(range(P$y)))
  breaks <- span * c(0, 0.05, 0.1, 0.2, 0.3)
  for (nsim in c(19, 39, 99)) for (global in c("studentised", "dclf", "mad", "rank")) {
    set.seed(nsim)
    started <- proc.time()[["elapsed"]]
    test <- suppressWarnings(relabel_test(
      cells$x, cells$y, cells$type, breaks = breaks, nsim = nsim,
      image = cells$image, area = span^2, global = global))
    took <- proc.time()[["elapsed"]] - started
    p <- test$global_p[, "a", "b"]
    joint <- test$joint_p
    rows[[length(rows) + 1L]] <- data.frame(
      pattern = name, nsim = nsim, global = global,
      size_05 = mean(p <= 0.05), se_05 = sqrt(0.05 * 0.95 / images),
      size_01 = mean(p <= 0.01), joint_05 = mean(joint <= 0.05),
      any_pair_05 = mean(apply(test$global_p <= 0.05, 1, any)),
      any_adjusted_05 = mean(apply(test$global_p_adjusted <= 0.05, 1, any)),
      seconds = round(took, 1))
  }
}
out <- do.call(rbind, rows)
options(width = 200)
print(out, row.names = FALSE, digits = 3)
cat("size_05 within [0.03, 0.065] everywhere:",
    all(out$size_05 >= 0.03 & out$size_05 <= 0.065), "\n")
