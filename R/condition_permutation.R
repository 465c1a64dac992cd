# Permutation tests of condition_test(): the condition re-drawn among whole
# units (subjects, or images), every label pair and radius at once. Nothing
# is refitted per assignment: each one is a 0/1 matrix of units by level,
# and the levels' sums over units of all tests come out of one matrix
# product per level.

#' The assignments of levels to units that the test runs over
#'
#' @param level The observed level code of each unit (unpaired), or `NULL`
#'   for a paired design.
#' @param n_units,n_levels Units and levels.
#' @return A list: `rows`, an integer matrix with one row per assignment
#'   and one column per unit, the observed assignment first (unpaired: the
#'   level of each unit; paired: the index, in `orders`, of the order of
#'   levels that each subject's cells take); `orders` (paired: a matrix of
#'   all orders of the levels, one per row, the identity first);
#'   `enumerated`, `n_possible`.
#' @noRd
condition_assignments <- function(level, n_units, n_levels, nperm) {
  if (is.null(level)) {
    orders <- level_orders(n_levels)
    log_possible <- n_units * lfactorial(n_levels)
    n_possible <- exp(log_possible)
    if (log_possible <= log(nperm) + 1e-9) {
      grid <- as.matrix(expand.grid(rep(list(seq_len(nrow(orders))), n_units)))
      rows <- grid
    } else {
      rows <- rbind(rep(1L, n_units),
                    matrix(sample.int(nrow(orders), nperm * n_units, replace = TRUE),
                           nperm, byrow = TRUE))
    }
    storage.mode(rows) <- "integer"
    dimnames(rows) <- NULL
    return(list(rows = rows, orders = orders, enumerated = log_possible <= log(nperm) + 1e-9,
                n_possible = n_possible))
  }
  sizes <- tabulate(level, n_levels)
  log_possible <- lfactorial(n_units) - sum(lfactorial(sizes))
  n_possible <- exp(log_possible)
  if (log_possible <= log(nperm) + 1e-9) {
    rows <- all_assignments(sizes)
    # The observed assignment first, the others after it in their order.
    same <- which(colSums(t(rows) == level) == n_units)
    rows <- rbind(rows[same, , drop = FALSE], rows[-same, , drop = FALSE])
    enumerated <- TRUE
  } else {
    rows <- rbind(level, t(vapply(seq_len(nperm), function(k) level[sample.int(n_units)],
                                  integer(n_units))))
    enumerated <- FALSE
  }
  dimnames(rows) <- NULL
  storage.mode(rows) <- "integer"
  list(rows = rows, orders = NULL, enumerated = enumerated, n_possible = n_possible)
}

# Every assignment of levels with these sizes to the units, one per row.
all_assignments <- function(sizes) {
  n <- sum(sizes)
  out <- matrix(0L, 1L, n)
  free <- matrix(TRUE, 1L, n)
  for (k in seq_along(sizes)[-length(sizes)]) {
    grown <- list()
    for (row in seq_len(nrow(out))) {
      open <- which(free[row, ])
      picks <- utils::combn(length(open), sizes[k])
      for (c in seq_len(ncol(picks))) {
        a <- out[row, ]
        a[open[picks[, c]]] <- k
        grown[[length(grown) + 1L]] <- a
      }
    }
    out <- do.call(rbind, grown)
    free <- out == 0L
  }
  out[out == 0L] <- length(sizes)
  out
}

# All orders of 1..k, one per row, the identity first.
level_orders <- function(k) {
  if (k == 1L) return(matrix(1L, 1L, 1L))
  rest <- level_orders(k - 1L)
  out <- do.call(rbind, lapply(seq_len(k), function(first) {
    others <- setdiff(seq_len(k), first)
    cbind(first, matrix(others[rest], nrow(rest)))
  }))
  dimnames(out) <- NULL
  out
}

#' Welch-type statistics of every assignment, in blocks
#'
#' For unpaired units, a level pair `(i, j)` has the difference of the
#' levels' means of the unit values, `m_j - m_i`, over the standard error
#' `sqrt(v_i / n_i + v_j / n_j)` (each level's own variance, as Welch's t).
#' For a paired design the units are subjects with one value per level
#' (cell), and the pair has the mean over subjects of the difference of
#' their cells, over its standard error (the paired t).
#'
#' @param units Unpaired: units x tests values (`NA` for none). Paired: a
#'   list with one subjects x tests matrix per level.
#' @param assign From `condition_assignments()`.
#' @param consume A function of (block rows, a list over level pairs of
#'   `estimate` and `se` matrices, block rows x tests) called per block.
#' @noRd
assignment_stats <- function(units, assign, n_levels, consume) {
  n_rows <- nrow(assign$rows)
  # Blocks of assignments small enough that each block x tests matrix
  # stays near 16 MB however many pairs and radii there are.
  n_tests <- ncol(if (is.list(units) && !is.matrix(units)) units[[1]] else units)
  block <- as.integer(max(8, min(256, floor(2^21 / max(1, n_tests)))))
  pairs <- utils::combn(n_levels, 2L)
  starts <- seq(1L, n_rows, by = block)
  prep <- if (is.null(assign$orders)) unpaired_prep(units) else paired_prep(units, n_levels)
  for (s in starts) {
    rows <- s:min(n_rows, s + block - 1L)
    a <- assign$rows[rows, , drop = FALSE]
    stats <- if (is.null(assign$orders)) {
      unpaired_block(prep, a, n_levels, pairs)
    } else {
      paired_block(prep, a, assign$orders, n_levels, pairs)
    }
    consume(rows, stats)
  }
  invisible(pairs)
}

unpaired_prep <- function(u) {
  known <- !is.na(u)
  # Centred per test, so that sums of squares do not lose the variance to
  # a large common level.
  centre <- colSums(ifelse(known, u, 0)) / pmax(colSums(known), 1)
  v <- u - rep(centre, each = nrow(u))
  v[!known] <- 0
  list(v = v, v2 = v^2, known = known * 1)
}

unpaired_block <- function(prep, a, n_levels, pairs) {
  moments <- lapply(seq_len(n_levels), function(k) {
    ind <- (a == k) * 1
    mean_and_varn(ind %*% prep$known, ind %*% prep$v, ind %*% prep$v2)
  })
  lapply(seq_len(ncol(pairs)), function(p) {
    i <- moments[[pairs[1, p]]]
    j <- moments[[pairs[2, p]]]
    list(estimate = j$mean - i$mean, se = sqrt(i$varn + j$varn))
  })
}

paired_prep <- function(cells, n_levels) {
  # Differences of every ordered pair of levels' cells, per subject.
  diffs <- list()
  for (l in seq_len(n_levels)) for (m in seq_len(n_levels)) {
    if (l == m) next
    d <- cells[[m]] - cells[[l]]
    known <- !is.na(d)
    d[!known] <- 0
    diffs[[paste(l, m)]] <- list(d = d, d2 = d^2, known = known * 1)
  }
  diffs
}

paired_block <- function(prep, a, orders, n_levels, pairs) {
  # Under assignment a, subject s's cell of level i is its observed cell of
  # level orders[a[s], i].
  from <- lapply(seq_len(n_levels), function(i) matrix(orders[a, i], nrow(a)))
  lapply(seq_len(ncol(pairs)), function(p) {
    i <- pairs[1, p]
    j <- pairs[2, p]
    n <- s <- ss <- 0
    for (l in seq_len(n_levels)) for (m in seq_len(n_levels)) {
      if (l == m) next
      ind <- (from[[i]] == l & from[[j]] == m) * 1
      if (!any(ind > 0)) next
      q <- prep[[paste(l, m)]]
      n <- n + ind %*% q$known
      s <- s + ind %*% q$d
      ss <- ss + ind %*% q$d2
    }
    m <- mean_and_varn(n, s, ss)
    list(estimate = m$mean, se = sqrt(m$varn))
  })
}

# The mean and the variance of the mean from the counts, sums and sums of
# squares: no mean without values, no variance without two.
mean_and_varn <- function(n, s, ss) {
  mean <- s / n
  var <- (ss - s * mean) / (n - 1)
  var[n < 2] <- NA
  mean[n < 1] <- NA
  list(mean = mean, varn = pmax(var, 0) / n)
}

# A studentised difference; 0/0 (no difference and no spread) is no
# statistic, a difference without spread an infinite one.
studentise <- function(estimate, se) {
  t <- estimate / se
  t[is.nan(t)] <- NA
  t
}

#' Permutation p-values of every test and of the largest statistic over
#' the radii of each pair
#'
#' @param units,assign,n_levels As for `assignment_stats()`.
#' @param n_pairs,n_radii The tests are pairs x radii, the pair fastest.
#' @param over_radii `"max"` (largest absolute t over the radii) or
#'   `"integral"` (the trapezoidal integral over `r` of the joint
#'   statistic, Hahn's statistic).
#' @return A list: per level pair `estimate`, `se`, `statistic` (observed,
#'   one per test), `contrast_p` (two-sided), `joint` (observed, the sum of
#'   the squared t over level pairs), `joint_p`, `pair_statistic`,
#'   `pair_p`, `n_assignments`.
#' @noRd
permutation_tests <- function(units, assign, n_levels, n_pairs, n_radii, r,
                              over_radii = "max") {
  n_tests <- n_pairs * n_radii
  n_rows <- nrow(assign$rows)
  n_contrasts <- n_levels - 1L
  observed <- NULL
  exceed_contrast <- matrix(0, n_contrasts, n_tests)
  exceed_joint <- numeric(n_tests)
  pair_stat <- matrix(NA_real_, n_rows, n_pairs)
  at_least <- function(null, obs) {
    # Ties count as at least as extreme; a relative slack keeps rounding
    # of the same value reached another way from breaking a tie.
    obs_m <- rep(obs, each = nrow(null))
    hit <- null >= obs_m - 1e-10 * abs(obs_m)
    hit[is.na(hit)] <- FALSE
    colSums(hit)
  }
  consume <- function(rows, stats) {
    t <- lapply(stats, function(s) studentise(s$estimate, s$se))
    joint <- Reduce(`+`, lapply(t, function(v) v^2))
    # Contrasts against the reference level: level pairs (1, k).
    contrast_t <- t[seq_len(n_contrasts)]
    if (is.null(observed)) {
      observed <<- list(
        estimate = lapply(stats[seq_len(n_contrasts)], function(s) s$estimate[1, ]),
        se = lapply(stats[seq_len(n_contrasts)], function(s) s$se[1, ]),
        t = lapply(contrast_t, function(v) v[1, ]),
        joint = joint[1, ])
    }
    for (k in seq_len(n_contrasts)) {
      exceed_contrast[k, ] <<- exceed_contrast[k, ] +
        at_least(abs(contrast_t[[k]]), abs(observed$t[[k]]))
    }
    exceed_joint <<- exceed_joint + at_least(joint, observed$joint)
    pair_stat[rows, ] <<- over_radii_stat(joint, n_pairs, n_radii, r, over_radii)
  }
  assignment_stats(units, assign, n_levels, consume)
  # The observed assignment is row 1 and counts itself among the rows: p =
  # (1 + #others at least as extreme) / rows.
  contrast_p <- exceed_contrast / n_rows
  joint_p <- exceed_joint / n_rows
  contrast_p[, is.na(observed$joint)] <- NA
  joint_p[is.na(observed$joint)] <- NA
  pair_obs <- pair_stat[1, ]
  pair_p <- at_least(pair_stat, pair_obs) / n_rows
  pair_p[is.na(pair_obs)] <- NA
  if (over_radii == "max" && n_levels == 2L) pair_obs <- sqrt(pair_obs)
  list(estimate = observed$estimate, se = observed$se, statistic = observed$t,
       contrast_p = contrast_p, joint = observed$joint, joint_p = joint_p,
       pair_statistic = pair_obs, pair_p = pair_p, n_assignments = n_rows)
}

# Each row's statistic over the radii of each pair: the largest joint
# statistic (the squared t for two levels), or its trapezoidal integral
# over r, radii without a statistic left out.
over_radii_stat <- function(joint, n_pairs, n_radii, r, how) {
  b <- nrow(joint)
  a <- array(joint, c(b, n_pairs, n_radii))
  if (how == "max") {
    out <- a[, , 1]
    if (n_radii > 1L) for (m in 2:n_radii) out <- pmax(out, a[, , m], na.rm = TRUE)
    return(matrix(out, b, n_pairs))
  }
  if (n_radii == 1L) return(matrix(a[, , 1], b, n_pairs))
  # Trapezoids between consecutive known values, as a curve with NA radii
  # dropped; fewer than two known values give 0. Rows without NA take
  # one product with the trapezoid weights.
  step <- diff(r)
  w <- 0.5 * (c(step, 0) + c(0, step))
  out <- matrix(0, b, n_pairs)
  for (p in seq_len(n_pairs)) {
    v <- matrix(a[, p, ], b)
    whole <- rowSums(is.na(v)) == 0
    out[whole, p] <- v[whole, , drop = FALSE] %*% w
    for (row in which(!whole)) {
      y <- v[row, ]
      ok <- !is.na(y)
      if (sum(ok) < 2L) next
      yy <- y[ok]
      out[row, p] <- 0.5 * sum((yy[-1] + yy[-length(yy)]) * diff(r[ok]))
    }
  }
  out
}
