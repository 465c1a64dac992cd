# Convex hull kernel against grDevices::chull, timed in one run.
#   Rscript bench/convex_hull.R        (from the repository root)
# The kernel has no .Call routine; bench/convex_hull_helper.cpp exposes it
# through Rcpp::sourceCpp, built with the package's floating-point flags.
# Both sides get the same R vectors and return the hull (chull as indices).
if (!requireNamespace("bench", quietly = TRUE)) stop("needs the bench package")
args <- commandArgs(trailingOnly = FALSE)
script <- sub("^--file=", "", args[grep("^--file=", args)])
root <- normalizePath(file.path(dirname(if (length(script)) script else "bench/x"), ".."))
Sys.setenv(PKG_CPPFLAGS = paste0("-I", file.path(root, "src")),
           PKG_CXXFLAGS = "-ffp-contract=off")
Rcpp::sourceCpp(file.path(root, "bench", "convex_hull_helper.cpp"))

same_hull <- function(ours, idx, x, y) {
  theirs <- cbind(x[idx], y[idx])
  key <- function(m) sort(paste(m[, 1], m[, 2]))
  identical(key(ours), key(theirs))
}

set.seed(1)
shapes <- list(
  "uniform in a square" = function(n) list(x = runif(n), y = runif(n)),
  "normal" = function(n) list(x = rnorm(n), y = rnorm(n)),
  "uniform in a disc" = function(n) {
    r <- sqrt(runif(n)); a <- runif(n, 0, 2 * pi)
    list(x = r * cos(a), y = r * sin(a))
  })
cat(sprintf("%-20s %8s %10s %10s %7s  %s\n", "points", "n", "kernel", "chull",
            "ratio", "same vertices"))
for (shape in names(shapes)) {
  for (n in c(1e5, 1e6)) {
    p <- shapes[[shape]](n)
    ours <- convex_hull_kernel(p$x, p$y)
    idx <- grDevices::chull(p$x, p$y)
    b <- bench::mark(kernel = convex_hull_kernel(p$x, p$y),
                     chull = grDevices::chull(p$x, p$y),
                     iterations = if (n > 1e5) 5 else 20, check = FALSE)
    t <- as.numeric(b$median)
    cat(sprintf("%-20s %8.0e %8.1f ms %8.1f ms %6.2fx  %s\n", shape, n,
                1e3 * t[1], 1e3 * t[2], t[2] / t[1],
                same_hull(ours, idx, p$x, p$y)))
  }
}
cat("ratio = chull time / kernel time (target: >= 1)\n")
