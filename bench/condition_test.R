# condition_test() beside its peers, in one run. Run from the package root
# with tarnWeave, lme4, lmerTest and spatstat.explore installed:
#   Rscript bench/condition_test.R [points_per_image] [--calibration]
#
# The cohort: 60 images (20 patients, 10 per condition, 3 images each) of
# 2,000 points (by default) in the unit square, 4 labels, 4 radii, the
# second label gathered near the first more in one condition, with a
# patient effect. relabel_test(image = , nsim = 199) makes the per-image
# values. Timed, each the median of 3 runs in this process:
# - relabel_test: the relabelling test the other methods start from;
# - mixed: condition_test(method = "mixed") on it, against the hand loop a
#   user writes over the same 16 pairs x 4 radii of its per-image table:
#   plain lme4::lmer() and summary()'s coefficients per pair and radius
#   (no p-values; the target), and lmerTest::lmer() with summary() (the same
#   fits with the same p-values);
# - permutation: condition_test(method = "permutation", nperm = 999) on it,
#   against the relabel_test() (target: within 2x);
# - studentised: on spatstat's flu data (the 19 images of the M2-M1 stain),
#   all 4 label pairs, per-image K without edge correction included
#   (cross_curves() and condition_test(method = "studentised", nperm =
#   999)), against studpermu.test(summaryfunction = Kcross, correction =
#   "none", nperm = 999) once per pair (target: at least 10x faster).
# The machine may be shared: the script prints the load average.
suppressPackageStartupMessages({
  library(tarnWeave)
  library(spatstat.explore)
})
args <- commandArgs(TRUE)
n_per_image <- if (length(setdiff(args, "--calibration"))) as.integer(setdiff(args, "--calibration")[1]) else 2000L
cat("load average:", readLines("/proc/loadavg"), "\n")

timed <- function(expr_fun, reps = 3L) {
  times <- numeric(reps)
  for (k in seq_len(reps)) {
    gc()
    times[k] <- system.time(value <- expr_fun())[["elapsed"]]
  }
  list(value = value, seconds = stats::median(times))
}

set.seed(22)
patients <- data.frame(patient = sprintf("P%02d", 1:20),
                       condition = rep(c("A", "B"), each = 10))
patients$gathered <- 0.1 + 0.15 * (patients$condition == "B") + rnorm(20, sd = 0.05)
cells <- do.call(rbind, lapply(seq_len(60), function(k) {
  p <- (k - 1) %/% 3 + 1
  n <- n_per_image
  x <- runif(n); y <- runif(n)
  type <- sample(c("a", "b", "c", "d"), n, TRUE, prob = c(0.3, 0.2, 0.2, 0.3))
  # Move a share of the b points beside an a point.
  b <- which(type == "b")
  a <- which(type == "a")
  near <- b[runif(length(b)) < max(0, patients$gathered[p])]
  host <- a[sample.int(length(a), length(near), TRUE)]
  x[near] <- pmin(1, pmax(0, x[host] + rnorm(length(near), sd = 0.01)))
  y[near] <- pmin(1, pmax(0, y[host] + rnorm(length(near), sd = 0.01)))
  data.frame(x = x, y = y, type = type, image = sprintf("I%02d", k),
             patient = patients$patient[p], condition = patients$condition[p])
}))
square <- list(list(x = c(0, 1, 1, 0), y = c(0, 0, 1, 1)))
breaks <- c(0, 0.01, 0.02, 0.04, 0.08)
cat(sprintf("cohort: 60 images x %d points, 4 labels, 4 radii, nsim = 199\n",
            n_per_image))

rl <- timed(function() {
  set.seed(1)
  relabel_test(cells, breaks = breaks, labels = "type", image = "image",
               window = square, nsim = 199)
})
test <- rl$value
mixed <- timed(function() condition_test(test, subject = "patient", nperm = 999))
per_image <- as.data.frame(mixed$value, what = "images")
groups <- split(per_image, interaction(per_image$own_label, per_image$label,
                                       per_image$r, drop = TRUE))
hand_lmertest <- timed(function() {
  lapply(groups, function(d) {
    fit <- suppressMessages(lmerTest::lmer(value ~ condition + (1 | subject),
                                           data = d, weights = weight, REML = TRUE))
    summary(fit)$coefficients
  })
})
hand_lme4 <- timed(function() {
  lapply(groups, function(d) {
    fit <- suppressMessages(lme4::lmer(value ~ condition + (1 | subject),
                                       data = d, weights = weight, REML = TRUE))
    summary(fit)$coefficients
  })
})
perm <- timed(function() {
  set.seed(2)
  condition_test(test, subject = "patient", method = "permutation", nperm = 999)
})

flu_m <- flu[flu$stain == "M2-M1", ]
radii <- c(50.3, 100.7, 150.1, 200.9, 250.3)
ours <- timed(function() {
  set.seed(3)
  K <- cross_curves(flu_m, breaks = c(0, radii), correction = "none")
  condition_test(K, condition = "virustype", method = "studentised", nperm = 999)
})
pairs <- list(c("M2", "M2"), c("M2", "M1"), c("M1", "M2"), c("M1", "M1"))
theirs <- timed(function() {
  set.seed(3)
  lapply(pairs, function(ij) suppressWarnings(studpermu.test(
    flu_m, pattern ~ virustype, summaryfunction = Kcross, i = ij[1], j = ij[2],
    correction = "none", r = c(0, radii), nperm = 999))$statistic)
}, reps = 1L)
ours_stat <- as.data.frame(ours$value, what = "pairs")
same <- all.equal(ours_stat$statistic[match(vapply(pairs, paste, "", collapse = "-"),
                                            paste(ours_stat$label_from, ours_stat$label_to, sep = "-"))],
                  unname(unlist(theirs$value)))

row <- function(what, seconds, peer, peer_seconds, target) {
  cat(sprintf("%-44s %8.3f s   %-34s %8.3f s   ratio %6.2f   %s\n", what, seconds,
              peer, peer_seconds, seconds / peer_seconds, target))
}
cat("\n")
row("relabel_test(image =, nsim = 199)", rl$seconds, "", NA, "")
row("condition_test(method = \"mixed\")", mixed$seconds,
    "hand loop lme4::lmer + summary", hand_lme4$seconds, "target <= 1.5")
row("condition_test(method = \"mixed\")", mixed$seconds,
    "hand loop lmerTest::lmer + summary", hand_lmertest$seconds, "(same p-values)")
row("condition_test(method = \"permutation\")", perm$seconds,
    "relabel_test() it starts from", rl$seconds, "target <= 2")
row("relabel_test + permutation", rl$seconds + perm$seconds,
    "relabel_test() alone", rl$seconds, "")
row("cross_curves + condition_test(studentised)", ours$seconds,
    "studpermu.test x 4 pairs", theirs$seconds, "target <= 0.1")
cat(sprintf("\nstudentised statistics equal to studpermu.test()'s: %s\n", isTRUE(same)))
cat(sprintf("mixed fits: %s\n", paste(names(mixed$value$models), mixed$value$models, collapse = ", ")))

# With --calibration: how often each method rejects a true null at the 5%
# level, on null cohorts like the shipped one (12 patients, 6 per
# condition, 3 images each, 300 cells per image; each patient its own share
# of T cells beside tumour cells, the same in both conditions), for the
# pair tumour -> T cell at r = 20: images taken as the units (a regression
# of the per-image values, as with subject left out) against the mixed
# model and the permutation of patients.
if ("--calibration" %in% args) {
  reps <- 200L
  square <- list(list(x = c(0, 400, 400, 0), y = c(0, 0, 400, 400)))
  null_cohort <- function() {
    gathered <- pmax(0, 0.25 + rnorm(12, sd = 0.12))
    do.call(rbind, lapply(seq_len(36), function(k) {
      p <- (k - 1) %/% 3 + 1
      nest <- cbind(runif(2, 80, 320), runif(2, 80, 320))
      at <- sample(2, 120, TRUE)
      tx <- pmin(400, pmax(0, nest[at, 1] + rnorm(120, sd = 40)))
      ty <- pmin(400, pmax(0, nest[at, 2] + rnorm(120, sd = 40)))
      near <- runif(80) < gathered[p]
      host <- sample(120, 80, TRUE)
      cx <- ifelse(near, pmin(400, pmax(0, tx[host] + rnorm(80, sd = 12))), runif(80, 0, 400))
      cy <- ifelse(near, pmin(400, pmax(0, ty[host] + rnorm(80, sd = 12))), runif(80, 0, 400))
      data.frame(x = c(tx, cx, runif(100, 0, 400)), y = c(ty, cy, runif(100, 0, 400)),
                 type = rep(c("tumour", "T cell", "stroma"), c(120, 80, 100)),
                 image = sprintf("I%02d", k), patient = sprintf("P%02d", p),
                 condition = if (p <= 6) "A" else "B")
    }))
  }
  set.seed(2027)
  hits <- matrix(NA, reps, 3, dimnames = list(NULL, c("images as units", "mixed", "permutation")))
  started <- Sys.time()
  for (k in seq_len(reps)) {
    cells <- null_cohort()
    test <- suppressWarnings(relabel_test(cells, breaks = c(0, 20), labels = "type",
                                          image = "image", window = square, nsim = 19))
    pick <- function(ct) {
      t <- as.data.frame(ct)
      t$p_value[t$own_label == "tumour" & t$label == "T cell"]
    }
    hits[k, ] <- c(pick(condition_test(test)) < 0.05,
                   pick(condition_test(test, subject = "patient")) < 0.05,
                   pick(condition_test(test, subject = "patient", method = "permutation",
                                       nperm = 999)) < 0.05)
  }
  cat(sprintf("\ncalibration: %d null cohorts (%.0f s), rejections at the 5%% level:\n",
              reps, as.numeric(difftime(Sys.time(), started, units = "secs"))))
  print(round(colMeans(hits), 3))
}
