# The blocks of every image put together: the statistics' null means,
# p-values and envelopes, the per-point p-values, and the result object.

#' The result of the test from the blocks of every image
#'
#' @param parts The blocks' results, one list per image in block order.
#' @noRd
#' @param used The labels the kernel saw, in its order.
relabel_result <- function(pts, params, test, groups, prep, parts, points,
                           windows, cohort, used) {
  lab <- pts$lab
  n <- length(pts$x)
  own_names <- if (lab$members) "all" else lab$names
  shown <- relabel_labels(lab)
  own_shown <- if (lab$members) 1L else shown
  asked <- NULL
  if (!is.null(test$pairs)) {
    # The arrays span the labels of the pairs asked for; the other pairs
    # are NA and take no part in the tests.
    own_shown <- own_shown[own_shown %in% which(rowSums(test$pairs) > 0)]
    shown <- shown[shown %in% which(colSums(test$pairs) > 0)]
    asked <- as.vector(test$pairs[used, used])
  }
  r <- radius_names(params$radii)
  dims <- c(if (lab$members) 1L else length(used), length(used), params$n_bins)
  # Where the shown labels sit among those the kernel saw.
  label_at <- match(shown, used)
  own_at <- if (lab$members) 1L else match(own_shown, used)
  widths <- diff(params$breaks)
  # As summary() of the curves: no value towards a label the image lacks
  # (`absent`, among the shown labels).
  absent_labels <- function(k) {
    if (lab$members) return(logical(length(shown)))
    tabulate(lab$codes[groups[[k]]], lab$n_labels)[shown] == 0
  }
  keep <- function(s, absent) {
    student <- array(s$student, c(nrow(s$student), dims[1:2]))[, own_at, label_at,
                                                                drop = FALSE]
    student[, , absent] <- NA
    s$student <- NULL
    s <- lapply(s, function(a) {
      if (is.null(a)) return(NULL)
      if (length(dim(a)) == 3L) {
        a <- a[own_at, label_at, , drop = FALSE]
        a[, absent, ] <- NA
      } else {
        a <- a[own_at, label_at, drop = FALSE]
        a[, absent] <- NA
      }
      a
    })
    s$joint_p <- joint_p(matrix(student, dim(student)[1]))
    s$global_p_adjusted <- array(stats::p.adjust(s$global_p, test$p_adjust),
                                 dim(s$global_p))
    s
  }
  nulls <- list()
  pool <- if (test$pool) pool_start(dims, test$nsim)
  weights <- own_weights(lab, groups, prep, if (lab$members) 1L else used)
  per_image <- lapply(seq_along(groups), function(k) {
    blocks <- parts[[k]]
    null <- full_null(blocks[[1]], dims)
    observed <- blocks[[1]]$observed
    if (test$pool) {
      absent <- logical(dims[2])
      absent[label_at] <- absent_labels(k)
      pool <<- pool_add(pool, observed, null, weights[, k], absent, dims)
    }
    s <- asked_statistics(observed, null, test, dims, widths, asked)
    if (test$keep_permutations && !test$pool) {
      if (!is.null(asked)) null[, !rep(asked, dims[3])] <- NA
      kept <- array(null, c(nrow(null), dims))[, own_at, label_at, , drop = FALSE]
      kept[, , absent_labels(k), ] <- NA
      nulls[[k]] <<- kept
    }
    keep(s, absent_labels(k))
  })
  names3 <- list(own_label = own_names[own_shown], label = lab$names[shown], r = r)
  names_of <- function(field) {
    switch(field, global_p = , global_p_adjusted = , global_statistic = names3[1:2],
           global_p_interval = c(names3[1:2], list(bound = c("lower", "upper"))),
           names3)
  }
  fields <- c("observed", "null_mean", "null_sd", "z", "p_value", "lower",
              "upper", "global_lower", "global_upper", "global_p",
              "global_p_adjusted", "global_statistic",
              if (test$global == "rank") "global_p_interval")
  stacked <- list()
  for (field in fields) {
    stacked[[field]] <- stack_images(lapply(per_image, `[[`, field),
                                     names_of(field), if (cohort) pts$ids)
  }
  joint <- vapply(per_image, `[[`, numeric(1), "joint_p")
  if (cohort) names(joint) <- pts$ids
  n_own <- own_counts(lab, groups, prep, own_shown, own_names, cohort, pts$ids)
  if (test$pool) {
    pooled <- pool_finish(pool)
    s <- keep(asked_statistics(pooled$observed, pooled$null, test, dims, widths,
                               asked),
              logical(length(shown)))
    out <- list()
    for (field in fields) {
      out[[field]] <- stack_images(list(s[[field]]), names_of(field), NULL)
    }
    out$joint_p <- s$joint_p
    if (test$keep_permutations) {
      if (!is.null(asked)) pooled$null[, !rep(asked, dims[3])] <- NA
      nulls <- list(array(pooled$null, c(test$nsim, dims))[, own_at, label_at, , drop = FALSE])
    }
    out$per_image <- c(stacked[c("observed", "null_mean", "null_sd", "z", "p_value",
                                 "global_p")], list(joint_p = joint))
  } else {
    out <- stacked
    out$joint_p <- joint
  }
  out$n <- n_own
  if (test$per_point) out <- c(out, point_results(pts, groups, prep, points, r))
  # Written to a file, they take these places when the result is read back.
  if (!test$per_point && !is.null(test$file)) {
    out <- c(out, list(point_p = NULL, point_side = NULL))
  }
  if (test$keep_permutations) {
    out$permutations <- kept_permutations(n, test$nsim, groups, prep, parts)
    rownames(out$permutations) <- pts$names
    out$null <- stack_null(nulls, names3, if (cohort && !test$pool) pts$ids)
  }
  area <- vapply(prep, `[[`, numeric(1), "area")
  rate <- matrix(unlist(lapply(prep, `[[`, "rate")), length(prep), lab$n_labels,
                 byrow = TRUE, dimnames = list(image = if (cohort) pts$ids, label = lab$names))
  n_outside <- sum(vapply(prep, `[[`, integer(1), "n_outside"))
  warn_outside(n_outside)
  exact <- unname(vapply(parts, function(b) isTRUE(b[[1]]$fast), logical(1)))
  if (cohort) {
    names(area) <- pts$ids
    names(exact) <- pts$ids
  } else {
    rate <- stats::setNames(rate[1, ], lab$names)
  }
  structure(c(out, list(
    r = params$radii, breaks = params$breaks, transform = params$transform,
    nsim = test$nsim, alternative = test$alternative, level = test$level,
    global = test$global, r_range = range(params$radii[test$r_use]),
    p_adjust = test$p_adjust,
    adjusted_pairs = if (is.null(asked)) length(own_shown) * length(shown) else
      sum(test$pairs[own_shown, shown]),
    pooled = test$pool,
    pointwise_range = test$pointwise_range,
    fixed = test$fixed, strata = test$strata, exact = exact,
    x = pts$x, y = pts$y, own_label = lab$own, image = pts$image,
    window = if (cohort) pts$windows else pts$window,
    area = if (cohort) area else area[[1]], label_rate = rate,
    edge_correction = if (params$edge_correction) "share" else "none",
    n_segments = params$n_segments, n_outside = n_outside,
    intensity = !is.null(pts$intensity), images = pts$images)),
    class = "relabel_test")
}

# Labels that occur: those some point carries (memberships: some point has).
relabel_labels <- function(lab) {
  if (lab$members) return(which(colSums(lab$matrix) > 0))
  which(tabulate(lab$codes, lab$n_labels) > 0)
}

# One image's arrays, or the images' stacked with the image first.
stack_images <- function(arrays, names, ids) {
  if (is.null(ids)) {
    a <- arrays[[1]]
    dimnames(a) <- names
    return(a)
  }
  d <- dim(arrays[[1]])
  out <- array(NA_real_, c(length(arrays), d))
  for (k in seq_along(arrays)) {
    if (length(d) == 3L) out[k, , , ] <- arrays[[k]] else out[k, , ] <- arrays[[k]]
  }
  dimnames(out) <- c(list(image = ids), names)
  out
}

# The relabellings' statistics, relabelling first, then as the other arrays.
stack_null <- function(nulls, names, ids) {
  d <- dim(nulls[[1]])
  if (is.null(ids)) {
    dimnames(nulls[[1]]) <- c(list(relabelling = NULL), names)
    return(nulls[[1]])
  }
  out <- array(NA_real_, c(d[1], length(nulls), d[-1]))
  for (k in seq_along(nulls)) out[, k, , , ] <- nulls[[k]]
  dimnames(out) <- c(list(relabelling = NULL, image = ids), names)
  out
}

# The pooled statistic of a cohort: each image's statistic weighted by its
# points of the own label, summed over the images where it is known, in
# the same order for the observed one and each relabelling.
pool_start <- function(dims, nsim) {
  size <- prod(dims)
  list(obs = numeric(size), obs_w = numeric(size),
       null = matrix(0, nsim, size), null_w = matrix(0, nsim, size))
}

pool_add <- function(pool, observed, null, weight, absent, dims) {
  # An image without the neighbour label says nothing towards it.
  w <- rep(as.double(weight), times = dims[2] * dims[3]) *
    rep(!absent, each = dims[1], times = dims[3])
  if (!any(w > 0)) return(pool)
  known <- !is.na(observed)
  pool$obs <- pool$obs + ifelse(known, w * observed, 0)
  pool$obs_w <- pool$obs_w + w * known
  wn <- rep(w, each = nrow(null))
  known <- !is.na(null)
  pool$null <- pool$null + ifelse(known, wn * null, 0)
  pool$null_w <- pool$null_w + wn * known
  pool
}

pool_finish <- function(pool) {
  observed <- pool$obs / pool$obs_w
  observed[pool$obs_w == 0] <- NA
  null <- pool$null / pool$null_w
  null[pool$null_w == 0] <- NA
  list(observed = observed, null = null)
}

# Each image's points of each own label among `own` inside the window (a
# membership test has the one own label "all": every point), own labels x
# images.
own_weights <- function(lab, groups, prep, own) {
  matrix(vapply(seq_along(groups), function(k) {
    at <- groups[[k]]
    if (!is.null(prep[[k]]$keep)) at <- at[prep[[k]]$keep]
    if (lab$members) return(as.double(length(at)))
    as.double(tabulate(lab$codes[at], lab$n_labels)[own])
  }, numeric(length(own))), length(own))
}

# An image's relabelled statistics as one column each; a block holds only
# the asked pairs' columns (`columns`), the others are NA. Widened one image
# at a time: the blocks of every image are held in their narrow form.
full_null <- function(block, dims) {
  if (is.null(block$columns)) return(block$null)
  null <- matrix(NA_real_, nrow(block$null), prod(dims))
  null[, block$columns] <- block$null
  null
}

# Points of each own label that took part (inside the window).
own_counts <- function(lab, groups, prep, own_shown, own_names, cohort, ids) {
  counts <- vapply(seq_along(groups), function(k) {
    at <- groups[[k]]
    if (!is.null(prep[[k]]$keep)) at <- at[prep[[k]]$keep]
    if (lab$members) return(length(at))
    tabulate(lab$codes[at], lab$n_labels)[own_shown]
  }, numeric(length(own_shown)))
  counts <- matrix(counts, length(own_shown))
  if (!cohort) return(stats::setNames(counts[, 1], own_names[own_shown]))
  t(matrix(counts, length(own_shown), dimnames = list(own_label = own_names[own_shown],
                                                     image = ids)))
}

# The statistics of the pairs `asked` (logical, one per own and neighbour
# label of the kernel's; NULL for all) alone, NA for the others: each value
# is one of a column or of a pair's columns, so the asked pairs' values are
# those of the whole run.
asked_statistics <- function(observed, null, test, dims, widths, asked) {
  if (is.null(asked) || all(asked)) {
    return(relabel_statistics(observed, null, test, dims, widths))
  }
  pairs <- dims[1] * dims[2]
  j <- which(asked)
  # With no asked pair here, one is computed and dropped, for the shapes.
  run <- if (length(j)) j else 1L
  cols <- as.vector(outer(run, (seq_len(dims[3]) - 1L) * pairs, `+`))
  s <- relabel_statistics(observed[cols], null[, cols, drop = FALSE], test,
                          c(length(run), 1L, dims[3]), widths)
  spread <- function(v, width) {
    out <- matrix(NA_real_, pairs, width)
    out[j, ] <- matrix(v, length(run))[seq_along(j), ]
    out
  }
  for (field in c("observed", "null_mean", "null_sd", "z", "p_value", "lower",
                  "upper", "global_lower", "global_upper")) {
    s[[field]] <- array(spread(s[[field]], dims[3]), dims)
  }
  for (field in c("global_p", "global_statistic")) {
    s[[field]] <- array(spread(s[[field]], 1L), dims[1:2])
  }
  if (!is.null(s$global_p_interval)) {
    s$global_p_interval <- array(spread(s$global_p_interval, 2L), c(dims[1:2], 2L))
  }
  student <- matrix(NA_real_, nrow(s$student), pairs)
  student[, j] <- s$student[, seq_along(j)]
  s$student <- student
  s
}

#' Null means, standard deviations, p-values and envelopes of one image
#'
#' @param observed The observed statistic, `prod(dims)` values.
#' @param null The relabellings' statistics, one row each.
#' @param test The test's parameters (see `global_test()`).
#' @param dims Own labels, labels and bins.
#' @return A list of own x label x bin arrays (`observed`, `null_mean`,
#'   `null_sd`, `z`, `p_value`, `lower`, `upper`, `global_lower`,
#'   `global_upper`), the own x label matrices `global_p` and
#'   `global_statistic`, `global_p_interval` (rank test) and `student`
#'   (for the joint test).
#' @noRd
relabel_statistics <- function(observed, null, test, dims, widths,
                               chunk_cells = relabel_chunk_cells) {
  pairs <- dims[1] * dims[2]
  # Every statistic is one of a column (or of a pair's columns over the
  # bins): taken a few pairs at a time, the working copies stay a small
  # part of the relabellings' statistics themselves.
  per_chunk <- max(1L, floor(chunk_cells / (max(1, nrow(null)) * dims[3])))
  if (per_chunk >= pairs) {
    return(statistics_of_pairs(observed, null, test, dims, widths))
  }
  chunks <- split(seq_len(pairs), ceiling(seq_len(pairs) / per_chunk))
  offsets <- (seq_len(dims[3]) - 1L) * pairs
  parts <- lapply(chunks, function(j) {
    cols <- as.vector(outer(j, offsets, `+`))
    statistics_of_pairs(observed[cols], null[, cols, drop = FALSE], test,
                        c(length(j), 1L, dims[3]), widths)
  })
  along_pairs <- function(field, shape) {
    v <- lapply(parts, function(s) matrix(s[[field]], dim(s[[field]])[1]))
    array(do.call(rbind, v), shape)
  }
  out <- list()
  for (field in c("observed", "null_mean", "null_sd", "z", "p_value", "lower",
                  "upper", "global_lower", "global_upper")) {
    out[[field]] <- along_pairs(field, dims)
  }
  out$global_p <- along_pairs("global_p", dims[1:2])
  out$global_statistic <- along_pairs("global_statistic", dims[1:2])
  out["global_p_interval"] <- list(if (!is.null(parts[[1]]$global_p_interval)) {
    along_pairs("global_p_interval", c(dims[1:2], 2L))
  })
  out$student <- do.call(cbind, lapply(parts, `[[`, "student"))
  out
}

# Cells of statistics (relabellings x columns) taken at a time.
relabel_chunk_cells <- 2^16

statistics_of_pairs <- function(observed, null, test, dims, widths) {
  nsim <- nrow(null)
  alternative <- test$alternative
  obs <- rep(observed, each = nsim)
  known <- !is.na(null)
  count <- colSums(known)
  mean <- colSums(null, na.rm = TRUE) / count
  mean[count == 0] <- NA
  dev <- null - rep(mean, each = nsim)
  sd <- sqrt(colSums(dev^2, na.rm = TRUE) / (count - 1))
  sd[count < 2] <- NA
  values <- rbind(observed, null, deparse.level = 0)
  # A statistic no relabelling moves: no spread, no z, nothing to reject.
  flat <- flat_columns(values, dims[1] * dims[2])
  sd[flat] <- 0
  # Ties within rounding count as at least as extreme.
  tol <- tie_tolerance(values, dims[1] * dims[2])
  slack <- rep(tol, each = nsim)
  at_least <- colSums(null >= obs - slack, na.rm = TRUE)
  at_most <- colSums(null <= obs + slack, na.rm = TRUE)
  p <- switch(alternative,
              greater = (1 + at_least) / (nsim + 1),
              less = (1 + at_most) / (nsim + 1),
              two.sided = pmin(1, 2 * (1 + pmin(at_least, at_most)) / (nsim + 1)))
  p[flat] <- 1
  p[is.na(observed)] <- NA
  z <- (observed - mean) / sd
  z[!is.finite(sd) | sd == 0] <- NA
  band <- pointwise_envelope(null, alternative, test$level)
  global <- global_test(values, flat, test, dims, widths, tol)
  shape <- function(v) array(v, dims)
  list(observed = shape(observed), null_mean = shape(mean), null_sd = shape(sd),
       z = shape(z), p_value = shape(p), lower = shape(band$lower),
       upper = shape(band$upper), global_lower = shape(global$lower),
       global_upper = shape(global$upper), global_p = global$p,
       global_statistic = global$statistic,
       global_p_interval = global$p_interval, student = global$student)
}

pointwise_envelope <- function(null, alternative, level) {
  nsim <- nrow(null)
  alpha <- if (alternative == "two.sided") (1 - level) / 2 else 1 - level
  k <- envelope_rank(alpha, nsim)
  # One ordering of all columns at once, NA last in each: the k-th largest
  # of a column's known values is k places from its last known one.
  known <- colSums(!is.na(null))
  column <- rep(seq_len(ncol(null)), each = nsim)
  sorted <- matrix(null[order(column, null, na.last = TRUE)], nsim)
  lower <- rep(NA_real_, ncol(null))
  upper <- rep(NA_real_, ncol(null))
  ok <- known >= k
  lower[ok] <- sorted[cbind(rep(k, sum(ok)), which(ok))]
  upper[ok] <- sorted[cbind(known[ok] - k + 1, which(ok))]
  if (alternative == "greater") lower <- rep(-Inf, ncol(null))
  if (alternative == "less") upper <- rep(Inf, ncol(null))
  list(lower = lower, upper = upper)
}

#' Per-point p-values and sides of every image in the points' arrays
#'
#' @param points Per image, the p-values and sides of its points inside the
#'   window (from `relabelPointPValuesR()`), for the labels `$labels` (those
#'   that points carry, or of them the neighbour labels of the pairs asked
#'   for); the other labels' p-values are `NA`.
#' @noRd
point_results <- function(pts, groups, prep, points, r) {
  lab <- pts$lab
  n <- length(pts$x)
  d <- c(n, lab$n_labels, length(r))
  names <- list(pts$names, lab$names, r)
  whole <- length(groups) == 1L && is.null(prep[[1]]$keep) &&
    length(points[[1]]$labels) == lab$n_labels
  if (whole) {
    # One image with every point inside: the arrays as they come.
    p_value <- array(points[[1]]$p, d, names)
    side <- array(points[[1]]$side, d, names)
    return(list(point_p = p_value, point_side = side))
  }
  p_value <- array(NA_real_, d, names)
  side <- array(NA_integer_, d, names)
  for (k in seq_along(groups)) {
    at <- groups[[k]]
    if (!is.null(prep[[k]]$keep)) at <- at[prep[[k]]$keep]
    p_value[at, points[[k]]$labels, ] <- points[[k]]$p
    side[at, points[[k]]$labels, ] <- points[[k]]$side
  }
  list(point_p = p_value, point_side = side)
}

# The permutations of every block in the points' numbering; points outside
# the window keep their own label.
kept_permutations <- function(n, nsim, groups, prep, parts) {
  perm <- matrix(seq_len(n), n, nsim)
  for (k in seq_along(groups)) {
    at <- groups[[k]]
    if (!is.null(prep[[k]]$keep)) at <- at[prep[[k]]$keep]
    local <- do.call(cbind, lapply(parts[[k]], `[[`, "permutations"))
    perm[at, ] <- at[local]
  }
  perm
}
