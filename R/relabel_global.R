# Global tests of random labelling over the radii: every curve, the observed
# one and each relabelling's, is scored alike against the same reference, so
# that the observed curve is exchangeable with the relabellings under the
# null and the Monte Carlo p-value is exact at every nsim.

# Relative spread below which the values of a statistic across the
# relabellings (and the observed one) count as equal: the means are
# assembled in different orders, and a statistic that cannot move keeps a
# rounding spread of a few units in the last place.
flat_tolerance <- 1e-10

#' Columns whose observed and relabelled values are all equal up to
#' rounding
#'
#' The rounding is scaled to the largest value of the column's curve (its
#' label pair at every radius), so that values near 0 whose rounding comes
#' from larger sums still count as equal.
#' @param values The observed values in the first row, the relabellings'
#'   below.
#' @param pairs Columns per radius (own labels x labels).
#' @return A logical vector, one per column; `FALSE` where no value is known.
#' @noRd
flat_columns <- function(values, pairs) {
  hi <- suppressWarnings(apply(values, 2, max, na.rm = TRUE))
  lo <- suppressWarnings(apply(values, 2, min, na.rm = TRUE))
  is.finite(hi) & hi - lo <= tie_tolerance(values, pairs)
}

#' The distance within which two values of a column count as tied
#'
#' Rounding of the same size as in `flat_columns()`: equal statistics
#' assembled in different orders differ in their last bits, and a test
#' that broke such ties by those bits would count a tie as less extreme.
#' @inheritParams flat_columns
#' @return One tolerance per column.
#' @noRd
tie_tolerance <- function(values, pairs) {
  size <- suppressWarnings(apply(abs(values), 2, max, na.rm = TRUE))
  size[!is.finite(size)] <- 0
  curve <- apply(matrix(size, pairs), 1, max)
  flat_tolerance * rep(curve, length.out = length(size))
}

# Values within `tol` of the smallest of their run (in sorted order) take
# that value, so that exact comparisons treat them as ties.
snap_ties <- function(x, tol) {
  o <- order(x)
  sorted <- x[o]
  starts <- c(TRUE, diff(sorted) > tol)
  x[o] <- sorted[starts][cumsum(starts)]
  x
}

# The Monte Carlo p-value of the first score among all: the share of scores
# at least as large, the first included. Scores within rounding of the
# first count as ties, and ties as at least as extreme.
first_rank_p <- function(score) {
  if (is.na(score[1])) return(NA_real_)
  sum(score >= score[1] - flat_tolerance * abs(score[1]), na.rm = TRUE) /
    length(score)
}

# The rank of the order statistic that bounds a band at significance alpha;
# at least 1, which makes the band the range of the relabellings when nsim
# is small for the level.
envelope_rank <- function(alpha, nsim) max(1L, floor(alpha * (nsim + 1) + 1e-9))

# The smallest nsim whose relabellings can reach significance alpha.
smallest_nsim <- function(alpha) ceiling(1 / alpha - 1e-9) - 1

#' Signed deviations towards the alternative
#' @noRd
towards <- function(d, alternative) {
  switch(alternative, greater = d, less = -d, two.sided = abs(d))
}

#' The global test of one image (or of the pooled statistic)
#'
#' @param values The observed statistic in row 1 and the relabellings'
#'   below, `prod(dims)` columns (own label fastest, then label, then bin).
#' @param flat Columns where all of them are equal (see `flat_columns()`).
#' @param test The test's parameters: `alternative`, `level`, `global` and
#'   `r_use` (logical, the bins the global test covers).
#' @param dims Own labels, labels and bins.
#' @param widths The bins' widths, the DCLF integral's weights.
#' @param tol Per column, the distance within which values tie (see
#'   `tie_tolerance()`).
#' @return A list: `p`, `statistic` (own x label matrices), `p_interval`
#'   (own x label x 2 for the rank test, else `NULL`), `lower`, `upper`
#'   (the band, `NA` outside the radii covered) and `student`, the
#'   studentised score of every curve (curves x pairs), for the joint test.
#' @noRd
global_test <- function(values, flat, test, dims, widths, tol = 0) {
  s <- nrow(values)
  nsim <- s - 1L
  pairs <- dims[1] * dims[2]
  use <- test$r_use
  alternative <- test$alternative
  known <- colSums(!is.na(values))
  mean <- colSums(values, na.rm = TRUE) / known
  centred <- values - rep(mean, each = s)
  sd <- sqrt(colSums(centred^2, na.rm = TRUE) / (known - 1))
  mean[known == 0] <- NA
  sd[known < 2] <- NA
  # A flat column is no deviation of any curve.
  centred[, flat] <- 0
  cube <- function(v) array(v, c(s, pairs, dims[3]))[, , use, drop = FALSE]
  scaled <- centred / rep(ifelse(flat, 1, sd), each = s)
  student <- largest_over_bins(cube(towards(scaled, alternative)))
  alpha <- 1 - test$level
  k <- envelope_rank(alpha, nsim)
  kth_largest <- function(v) {
    v <- sort(v, decreasing = TRUE)
    if (length(v) >= k) v[k] else NA_real_
  }
  interval <- NULL
  if (test$global == "rank") {
    ranked <- rank_test(cube(values), alternative, alpha,
                        array(tol, c(pairs, dims[3]))[, use, drop = FALSE])
    p <- ranked$p
    statistic <- ranked$statistic
    interval <- ranked$interval
    lower <- upper <- matrix(NA_real_, pairs, dims[3])
    lower[, use] <- ranked$lower
    upper[, use] <- ranked$upper
  } else {
    # DCLF and MAD compare each curve with the mean of the other nsim, as
    # spatstat's leave-one-out does: a constant multiple of the deviation
    # from the mean of all of them.
    loo <- centred * (s / nsim)
    score <- switch(test$global,
      studentised = student,
      mad = largest_over_bins(cube(towards(loo, alternative))),
      dclf = {
        d <- cube(if (alternative == "two.sided") loo^2 else
          sign(towards(loo, alternative)) * loo^2)
        w <- widths[use]
        out <- matrix(0, s, pairs)
        for (m in seq_along(w)) out <- out + w[m] * ifelse(is.na(d[, , m]), 0, d[, , m])
        out[apply(is.na(d), 1:2, all)] <- NA
        out
      })
    p <- apply(score, 2, first_rank_p)
    statistic <- score[1, ]
    u <- rep(apply(score[-1, , drop = FALSE], 2, kth_largest), dims[3])
    reach <- switch(test$global,
      studentised = ifelse(flat, 0, u * sd),
      mad = u * nsim / s,
      dclf = NA_real_)
    lower <- mean - reach
    upper <- mean + reach
  }
  if (alternative == "greater") lower[] <- -Inf
  if (alternative == "less") upper[] <- Inf
  outside <- !rep(use, each = pairs)
  lower[outside] <- NA
  upper[outside] <- NA
  list(p = matrix(p, dims[1], dims[2]), statistic = matrix(statistic, dims[1], dims[2]),
       p_interval = if (!is.null(interval)) array(interval, c(dims[1:2], 2L)),
       lower = as.vector(lower), upper = as.vector(upper), student = student)
}

#' The extreme rank length test and envelope of every pair
#'
#' At each radius a curve's rank is the number of curves (itself included)
#' at least as extreme there: for `"greater"` those at least as high, for
#' `"less"` at least as low, two-sided the smaller of the two, so that tied
#' curves share the less extreme rank. Curves are ordered by their ranks
#' sorted from the smallest, compared lexicographically; the p-value is the
#' share of curves that come first or tie. The p-interval runs from the
#' share of curves whose smallest rank is smaller than the observed one's to
#' the share whose smallest rank is at most it. The envelope spans the
#' curves whose own p-value (as if each were the observed one) exceeds
#' `alpha`.
#' @param cube Curves x pairs x the bins covered.
#' @param tol Pairs x the bins covered: values closer than this tie.
#' @return `p`, `statistic` (the observed curve's smallest rank),
#'   `interval` (pairs x 2), and `lower`, `upper` over all bins (`NA`
#'   outside those covered) as vectors of pairs x bins.
#' @noRd
rank_test <- function(cube, alternative, alpha, tol = matrix(0, dim(cube)[2], dim(cube)[3])) {
  d <- dim(cube)
  s <- d[1]
  pairs <- d[2]
  p <- statistic <- rep(NA_real_, pairs)
  interval <- matrix(NA_real_, pairs, 2L)
  lower <- upper <- matrix(NA_real_, pairs, d[3])
  for (j in seq_len(pairs)) {
    v <- matrix(cube[, j, ], s, d[3])
    if (all(is.na(v[1, ]))) next
    ranks <- matrix(s, s, d[3])
    for (m in seq_len(d[3])) {
      x <- v[, m]
      ok <- !is.na(x)
      if (!any(ok)) next
      x[ok] <- snap_ties(x[ok], tol[j, m])
      sorted <- sort(x[ok])
      below <- findInterval(x[ok], sorted)
      above <- sum(ok) - findInterval(x[ok], sorted, left.open = TRUE)
      ranks[ok, m] <- switch(alternative, greater = above, less = below,
                             two.sided = pmin(below, above))
    }
    sorted_ranks <- if (d[3] == 1L) ranks else t(apply(ranks, 1, sort))
    sorted_ranks <- matrix(sorted_ranks, s)
    o <- do.call(order, unname(as.data.frame(sorted_ranks)))
    key <- sorted_ranks[o, , drop = FALSE]
    same <- c(rowSums(key[-1, , drop = FALSE] != key[-s, , drop = FALSE]) == 0, FALSE)
    # The number of curves that come first or tie: the position of the last
    # curve of each run of ties.
    last <- rev(cummin(rev(ifelse(same, s + 1L, seq_len(s)))))
    reach <- integer(s)
    reach[o] <- last
    p_each <- reach / s
    p[j] <- p_each[1]
    lowest <- sorted_ranks[, 1]
    statistic[j] <- lowest[1]
    interval[j, ] <- c(sum(lowest < lowest[1]), sum(lowest <= lowest[1])) / s
    kept <- p_each > alpha
    band <- v[kept, , drop = FALSE]
    lower[j, ] <- suppressWarnings(apply(band, 2, min, na.rm = TRUE))
    upper[j, ] <- suppressWarnings(apply(band, 2, max, na.rm = TRUE))
  }
  lower[!is.finite(lower)] <- NA
  upper[!is.finite(upper)] <- NA
  list(p = p, statistic = statistic, interval = interval,
       lower = lower, upper = upper)
}

# The largest of a curves x pairs x bins array over the bins, NA where all
# are NA.
largest_over_bins <- function(a) {
  d <- dim(a)
  out <- matrix(a[, , 1], d[1], d[2])
  if (d[3] > 1L) {
    for (m in 2:d[3]) out <- pmax(out, matrix(a[, , m], d[1], d[2]), na.rm = TRUE)
  }
  out
}

#' The joint test over all pairs: the largest studentised score over the
#' pairs, observed against the relabellings'
#' @param student Curves x pairs, from `global_test()`.
#' @noRd
joint_p <- function(student) {
  top <- suppressWarnings(apply(student, 1, max, na.rm = TRUE))
  top[!is.finite(top)] <- NA
  first_rank_p(top)
}
