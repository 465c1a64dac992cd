# Shared by the benchmarks, sourced from the repository root.

rss_kb <- function(field) {
  s <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", s[startsWith(s, field)]))
}

# Seconds and peak resident growth (MB, Linux; NA elsewhere) of evaluating
# expr once.
measure <- function(expr) {
  gc(full = TRUE)
  can_reset <- tryCatch({
    writeLines("5", "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  base <- rss_kb("VmRSS:")
  t <- system.time(value <- force(expr))[["elapsed"]]
  peak <- if (can_reset) (rss_kb("VmHWM:") - base) / 1024 else NA
  list(value = value, seconds = t, peak_mb = peak)
}

# A tissue-like section in the unit square: 12 tumour nests and 8 immune
# aggregates in stroma, each zone its own mix of the labels a to e.
section <- function(n, seed = 1) {
  labels5 <- letters[1:5]
  set.seed(seed)
  x <- runif(n)
  y <- runif(n)
  nests <- matrix(runif(24), 12)
  aggregates <- matrix(runif(16), 8)
  zone <- rep(3L, n)
  for (i in 1:12) zone[(x - nests[i, 1])^2 + (y - nests[i, 2])^2 < 0.08^2] <- 1L
  for (i in 1:8) {
    zone[(x - aggregates[i, 1])^2 + (y - aggregates[i, 2])^2 < 0.05^2] <- 2L
  }
  mix <- rbind(c(0.75, 0.1, 0.02, 0.08, 0.05), c(0.05, 0.5, 0.3, 0.1, 0.05),
               c(0.05, 0.12, 0.03, 0.25, 0.55))
  cum <- t(apply(mix, 1, cumsum))
  type <- 1L + rowSums(runif(n) > cum[zone, ])
  list(x = x, y = y, labels = factor(labels5[type], levels = labels5))
}
