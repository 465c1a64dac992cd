# Local curves for one neighbour label on spatstat's grid of 513 distances,
# against spatstat.explore::localLcross(), at 10^3, 10^4 and 10^5 uniform
# points in the unit square with 5 labels of equal frequency. rmax is
# spatstat's default for K (rmax.rule: a quarter of the side at 10^3, then
# sqrt(1000 / (pi * intensity)), about 1000 neighbours per point), and r is
# the grid localLcross() uses: 513 values from 0 to rmax. Run from the
# package root with tarnWeave, spatstat.geom and spatstat.explore installed,
# on Linux (peak memory is read from /proc):
#   Rscript bench/local_curves_pair.R [sizes...]
#
# Each method runs in a fresh R process that builds its inputs, then times
# the call (median of three; one call where it takes over 20 s) and reads the
# growth of the resident set's high-water mark during the first call (reset
# just before it; malloc hands freed memory back at once). Methods:
# - local_curves(neighbours = "b"): every point a centre, neighbours of
#   label b only, transform "L_minus_r" (sqrt(K / pi) - r), no edge
#   correction (area given); breaks c(0, r[-1]), so 512 bins (the r = 0 row
#   of spatstat is 0 by definition);
# - local_curves(), every label: the same call without `neighbours`, whose
#   "b" column it must equal bit for bit (at 10^5 its 2 GB result is left
#   out);
# - localLcross a -> b: one call, correction "none", centres the points of
#   label a only (a fifth of ours);
# - localLcross * -> b: the same for each of the 5 centre labels, which
#   together give what local_curves(neighbours = "b") gives (left out at
#   10^5, where one call takes minutes);
# - with an edge correction (different estimators, so only side by side):
#   local_curves(window =, neighbours = "b"), the disc-share correction,
#   against localLcross a -> b with spatstat's default isotropic correction.
# The values of local_curves() and localLcross(correction = "none") are
# compared (largest absolute difference over the a -> b centres; up to
# 10^4, since that takes another localLcross call).

malloc_env <- c("MALLOC_MMAP_THRESHOLD_=131072", "MALLOC_TRIM_THRESHOLD_=0")
n_labels <- 5L

bench_pattern <- function(n) {
  set.seed(20270105 + n)
  X <- spatstat.geom::ppp(runif(n), runif(n), c(0, 1), c(0, 1),
                          marks = factor(sample(letters[1:n_labels], n, TRUE),
                                         levels = letters[1:n_labels]))
  rmax <- spatstat.explore::rmax.rule("K", spatstat.geom::Window(X),
                                      spatstat.geom::intensity(spatstat.geom::unmark(X)))
  list(X = X, r = seq(0, rmax, length.out = 513))
}

script <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) normalizePath(sub("^--file=", "", file_arg)) else "bench/local_curves_pair.R"
})
source(file.path(dirname(script), "child_process.R"))

# One method: prints seconds, peak growth, result bytes and (for the
# checks) the largest difference from localLcross or from the full run.
run_child <- function(method, n) {
  p <- bench_pattern(n)
  X <- p$X
  r <- p$r
  breaks <- c(0, r[-1])
  lcross <- function(from, correction) {
    spatstat.explore::localLcross(X, from, "b", r = r, correction = correction,
                                  verbose = FALSE)
  }
  call <- switch(method,
    one = function() tarnWeave::local_curves(X$x, X$y, spatstat.geom::marks(X),
                                             breaks = breaks, area = 1,
                                             transform = "L_minus_r",
                                             neighbours = "b"),
    all = function() tarnWeave::local_curves(X$x, X$y, spatstat.geom::marks(X),
                                             breaks = breaks, area = 1,
                                             transform = "L_minus_r"),
    lcross = function() lcross("a", "none"),
    lcross_all = function() lapply(letters[1:n_labels], lcross, correction = "none"),
    one_edge = function() tarnWeave::local_curves(X, breaks = breaks,
                                                  transform = "L_minus_r",
                                                  neighbours = "b"),
    lcross_edge = function() lcross("a", "isotropic"))
  invisible(tarnWeave:::localCurvesR)
  first <- first_call(call)
  result <- first$value
  times <- first$seconds
  peak <- first$peak
  size <- as.numeric(utils::object.size(result))
  check <- NA
  if (method == "one" && n <= 5e4) {
    # Against localLcross a -> b, uncorrected: the a rows of the "b" column.
    L <- as.data.frame(lcross("a", "none"))
    a <- which(spatstat.geom::marks(X) == "a")
    ours <- result$value[a, "b", ]
    theirs <- t(as.matrix(L[-1, grep("^un", names(L))])) - rep(r[-1], each = length(a))
    check <- max(abs(ours - theirs))
  }
  if (method == "all") {
    one <- tarnWeave::local_curves(X$x, X$y, spatstat.geom::marks(X), breaks = breaks,
                                   area = 1, transform = "L_minus_r", neighbours = "b")
    check <- if (identical(one$value, result$value[, "b", , drop = FALSE])) 0 else 1
  }
  rm(result, first)
  if (times < 20) times <- c(times, more_calls(call, 2))
  cat(median(times), peak, size, check, "\n")
}

args <- commandArgs(TRUE)
if (length(args) && args[1] == "--child") {
  run_child(args[2], as.numeric(args[3]))
  quit(save = "no")
}

for (pkg in c("tarnWeave", "spatstat.geom", "spatstat.explore", "bench")) {
  if (!requireNamespace(pkg, quietly = TRUE)) stop("benchmark needs ", pkg)
}
measure <- function(method, n) {
  child_figures(script, c("--child", method, format(n, scientific = FALSE)),
                c("time", "peak", "size", "check"), env = malloc_env)
}

labels_of <- c(one = "local_curves(neighbours = \"b\")", all = "local_curves(), every label",
               lcross = "localLcross a -> b", lcross_all = "localLcross * -> b (5 calls)",
               one_edge = "local_curves(window =, neighbours = \"b\"), share",
               lcross_edge = "localLcross a -> b, isotropic")
sizes <- if (length(args)) as.numeric(args) else c(1e3, 1e4, 1e5)
rows <- list()
for (n in sizes) {
  methods <- c("one", "all", "lcross", "lcross_all", "one_edge", "lcross_edge")
  if (n > 5e4) methods <- setdiff(methods, c("all", "lcross_all"))
  res <- lapply(methods, measure, n = n)
  names(res) <- methods
  for (m in methods) {
    rows[[length(rows) + 1]] <- data.frame(
      n = format(n, scientific = TRUE), method = labels_of[[m]],
      seconds = signif(res[[m]]$time, 3), peak_MB = round(res[[m]]$peak / 2^20, 1),
      result_MB = round(res[[m]]$size / 2^20, 1))
  }
  one <- res$one
  cat(sprintf("n = %g, 513 distances:\n", n))
  cat(sprintf("  neighbours = \"b\" %.3f s: %.1fx faster than localLcross a -> b (%.3f s)\n",
              one$time, res$lcross$time / one$time, res$lcross$time))
  cat(sprintf("  its result %.1f MB against %.1f MB (a -> b); peak %.1f MB against %.1f\n",
              one$size / 2^20, res$lcross$size / 2^20, one$peak / 2^20,
              res$lcross$peak / 2^20))
  if (!is.null(res$lcross_all)) {
    cat(sprintf("  localLcross * -> b, the same result: %.3f s (%.1fx), result %.1f MB, peak %.1f MB\n",
                res$lcross_all$time, res$lcross_all$time / one$time,
                res$lcross_all$size / 2^20, res$lcross_all$peak / 2^20))
  }
  if (!is.na(one$check)) {
    cat(sprintf("  largest difference from localLcross (uncorrected): %.3g\n", one$check))
  }
  if (!is.null(res$all)) {
    cat(sprintf("  every label %.3f s (%.1fx the one label), result %.1f MB (%.1fx); its b column %s\n",
                res$all$time, res$all$time / one$time, res$all$size / 2^20,
                res$all$size / one$size,
                if (res$all$check == 0) "identical" else "DIFFERS"))
  }
  cat(sprintf("  edge-corrected: share %.3f s against isotropic localLcross a -> b %.3f s\n",
              res$one_edge$time, res$lcross_edge$time))
}
table <- do.call(rbind, rows)
rownames(table) <- NULL
print(table, right = FALSE)
