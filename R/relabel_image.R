# The random labelling test of checked points: which points lie inside the
# window and their edge factors first (one task per image), then the
# relabellings in fixed blocks (one task per image and block), each block
# returning only its statistics and per-point counts; the main process puts
# them together.

# Relabellings per block: a block's per-point counts fit a byte each, and
# the neighbour lists a block builds are shared by enough relabellings to
# be a small part of its work.
relabel_block_size <- 128L

#' The test of checked points and parameters
#'
#' @param pts Points from `read_curve_points()` and `finish_curve_points()`.
#' @param params Parameters from `read_curve_params()`.
#' @param test Parameters from `read_test_params()`, with `stratum`.
#' @return A `"relabel_test"` object.
#' @noRd
relabel_points <- function(pts, params, test) {
  # The one use of R's generator, whatever runs where.
  seed <- floor(stats::runif(2) * 2^32)
  cohort <- !is.null(pts$image)
  groups <- if (cohort) unname(pts$groups) else list(seq_along(pts$x))
  windows <- if (cohort) pts$windows else list(pts$window)
  tasks <- lapply(seq_along(groups), function(k) {
    image_task(pts, if (cohort) groups[[k]], windows[[k]], params)
  })
  ids <- if (cohort) pts$ids else "1"
  prep <- relabel_windows(params, windows, tasks, ids, cohort)
  # The relabellings see only labels some point carries (memberships: every
  # column): a label without points has nothing to move.
  lab <- pts$lab
  used <- if (lab$members) seq_len(lab$n_labels) else relabel_labels(lab)
  blocks <- relabel_blocks(params, test, groups, tasks, prep, ids, cohort, used,
                           lab$names)
  shared <- list(n_labels = length(used), breaks = params$breaks,
                 radii = params$radii, transform = params$transform,
                 include_self = params$include_self, seed = seed,
                 per_point = test$per_point,
                 keep_permutations = test$keep_permutations,
                 # The kernel computes the asked pairs alone.
                 pair_wanted = if (is.null(test$pairs)) logical(0) else
                   as.vector(test$pairs[used, used]))
  if (!is.null(test$file)) {
    return(relabel_to_file(pts, params, test, groups, prep, blocks, shared,
                           windows, cohort, used))
  }
  # Blocks take a second or so each: a future a worker, each a run of
  # consecutive blocks, keeps the futures' own cost small beside them.
  parts <- split(cohort_map(blocks$tasks, relabel_block, shared = shared,
                            ids = blocks$ids, unit = "relabellings",
                            per_worker = 1),
                 blocks$image)
  points <- NULL
  if (test$per_point) {
    # Each image's counts, summed over its blocks, then let go.
    points <- lapply(seq_along(parts), function(k) {
      b <- parts[[k]]
      got <- relabelPointPValuesR(lapply(b, `[[`, "ge"), lapply(b, `[[`, "le"),
                                  b[[1]]$undefined, test$nsim, test$alternative)
      got$labels <- used[b[[1]]$point_labels]
      asked_point_pairs(got, kept_codes(pts, groups[[k]], prep[[k]]$keep),
                        test$pairs)
    })
    parts <- lapply(parts, lapply, function(b) b[c("observed", "null", "columns", "permutations", "fast")])
  }
  relabel_finish(pts, params, test, groups, prep, parts, points, windows,
                 cohort, used)
}

# The test with its per-point p-values and sides written to `test$file`,
# each image's into files of its own. With at least as many images as
# workers (or none), each image's blocks run one after another where the
# image runs, which sums their counts and writes the image's files: only
# the statistics come back, so the per-point counts never reach this
# session. With fewer images, the blocks are spread over the workers as in
# memory, and this session sums each image's counts and writes its files.
relabel_to_file <- function(pts, params, test, groups, prep, blocks, shared,
                            windows, cohort, used) {
  partial <- start_result_dir(test$file)
  finished <- FALSE
  on.exit(if (!finished) unlink(partial, recursive = TRUE), add = TRUE)
  n_labels <- pts$lab$n_labels
  images <- lapply(seq_along(groups), function(k) {
    mine <- blocks$tasks[blocks$image == k]
    # The image's inputs once, whatever the number of its blocks.
    base <- mine[[1]]
    base[c("block_index", "n_perm")] <- NULL
    n_k <- length(groups[[k]])
    keep <- if (is.null(prep[[k]]$keep)) seq_len(n_k) else prep[[k]]$keep
    c(base, list(blocks = lapply(mine, `[`, c("block_index", "n_perm")),
                 n_points = n_k, keep = keep,
                 own = kept_codes(pts, groups[[k]], prep[[k]]$keep),
                 paths = file.path(partial, c(block_name(k),
                                              sprintf("side-%06d.h5", k)))))
  })
  point_shared <- c(shared, list(
    n_labels_all = n_labels, n_bins = params$n_bins, used = used,
    pairs = test$pairs, nsim = test$nsim, alternative = test$alternative))
  if (cohort_here() || length(groups) >= future::nbrOfWorkers()) {
    done <- cohort_map(images, relabel_image_to_file, shared = point_shared,
                       ids = if (cohort) pts$ids else "1", per_worker = 1)
  } else {
    parts <- split(cohort_map(blocks$tasks, relabel_block, shared = shared,
                              ids = blocks$ids, unit = "relabellings",
                              per_worker = 1),
                   blocks$image)
    done <- lapply(seq_along(parts), function(k) {
      b <- parts[[k]]
      parts[k] <<- list(NULL)
      point_blocks_to_file(b, images[[k]], point_shared)
    })
  }
  rm(images)
  dims <- lapply(done, `[[`, "dim")
  parts <- lapply(done, `[[`, "blocks")
  rm(done)
  test$per_point <- FALSE
  out <- relabel_finish(pts, params, test, groups, prep, parts, NULL, windows,
                        cohort, used)
  names3 <- list(pts$names, pts$lab$names, radius_names(params$radii))
  record <- list(
    object = out,
    arrays = list(
      point_p = array_record(lapply(seq_along(parts), block_name), dims, names3),
      point_side = array_record(sprintf("side-%06d.h5", seq_along(parts)), dims,
                                names3, "integer")),
    rows = if (cohort) block_rows(groups))
  finish_result_dir(partial, test$file, record)
  finished <- TRUE
  open_record(test$file, record)
}

# One image's blocks, its per-point p-values and sides written to
# task$paths; returns the blocks' statistics and the arrays' dimensions.
relabel_image_to_file <- function(task, shared) {
  blocks <- lapply(task$blocks, function(b) relabel_block(c(task, b), shared))
  point_blocks_to_file(blocks, task, shared)
}

# The per-point counts of an image's blocks summed into its p-values and
# sides, written to task$paths.
point_blocks_to_file <- function(blocks, task, shared) {
  got <- relabelPointPValuesR(lapply(blocks, `[[`, "ge"), lapply(blocks, `[[`, "le"),
                              blocks[[1]]$undefined, shared$nsim, shared$alternative)
  got$labels <- shared$used[blocks[[1]]$point_labels]
  blocks <- lapply(blocks, function(x) x[c("observed", "null", "columns", "permutations", "fast")])
  got <- asked_point_pairs(got, task$own, shared$pairs)
  d <- c(task$n_points, shared$n_labels_all, shared$n_bins)
  p_value <- array(NA_real_, d)
  p_value[task$keep, got$labels, ] <- got$p
  write_block(p_value, task$paths[1])
  rm(p_value)
  side <- array(NA_integer_, d)
  side[task$keep, got$labels, ] <- got$side
  rm(got)
  write_block(side, task$paths[2])
  list(dim = d, blocks = blocks)
}

# The labels of an image's points inside its window (`keep`, NULL for all).
kept_codes <- function(pts, group, keep) {
  codes <- pts$lab$codes[group]
  if (is.null(keep)) codes else codes[keep]
}

# An image's per-point p-values and sides (points inside the window x
# labels `got$labels` x bins) with NA where the point's label `own` and the
# neighbour label are no pair asked for.
asked_point_pairs <- function(got, own, pairs) {
  if (is.null(pairs)) return(got)
  off <- rep(!pairs[own, got$labels, drop = FALSE], length.out = length(got$p))
  got$p[off] <- NA
  got$side[off] <- NA
  got
}

# Each image's statistics into the result.
relabel_finish <- function(pts, params, test, groups, prep, parts, points,
                           windows, cohort, used) {
  # Each image's statistics into one matrix, each block's copy let go as
  # soon as it is in: they are the bulk of the test's memory, held once.
  for (k in seq_along(parts)) {
    null <- matrix(NA_real_, test$nsim, ncol(parts[[k]][[1]]$null))
    row <- 0L
    for (b in seq_along(parts[[k]])) {
      rows <- row + seq_len(nrow(parts[[k]][[b]]$null))
      null[rows, ] <- parts[[k]][[b]]$null
      parts[[k]][[b]]["null"] <- list(NULL)
      row <- row + length(rows)
    }
    parts[[k]][[1]]$null <- null
    rm(null)
  }
  relabel_result(pts, params, test, groups, prep, parts, points, windows,
                 cohort, used)
}

#' Which points of each image lie inside its window, their factors, the
#' area and the rates
#'
#' @return One list per image: `keep` (`NULL` or the points inside the
#'   window), `area`, `rate`, `n_outside`, and the factors of the points
#'   whose factor is not 1 in every bin: `factor_rows` (among the kept
#'   points) and `factor_values` (a matrix, one row each).
#' @noRd
relabel_windows <- function(params, windows, tasks, ids, cohort) {
  # One image is read where it is: a worker would only add a round trip
  # before the blocks can start. Images go out with only what the window
  # needs, a run of them per future.
  bare <- lapply(tasks, `[`, c("x", "y", "window", "area_factor", "id"))
  parts <- if (cohort) {
    cohort_map(bare, relabel_window, params = params, ids = ids, per_worker = 1)
  } else {
    list(relabel_window(bare[[1]], params))
  }
  lapply(seq_along(tasks), function(k) {
    p <- parts[[k]]
    work <- if (is.null(p$keep)) tasks[[k]] else subset_task(tasks[[k]], p$keep)
    expected <- image_rate(work, params, windows[[k]])
    c(p, list(area = expected$area, rate = expected$rate))
  })
}

#' The points of one image inside its window and their factors
#' @noRd
relabel_window <- function(task, params) {
  image <- image_pattern(task, params)
  f <- image$factor
  rows <- integer(0)
  values <- matrix(0, 0, params$n_bins)
  if (!is.null(f)) {
    if (!is.matrix(f)) f <- matrix(f, length(image$work$x), params$n_bins)
    rows <- which(rowSums(f != 1) > 0)
    values <- f[rows, , drop = FALSE]
  }
  list(keep = image$keep, n_outside = image$n_outside, factor_rows = rows,
       factor_values = values)
}

# One task per image and block of relabellings, each with its image's kept
# points.
relabel_blocks <- function(params, test, groups, tasks, prep, ids, cohort,
                           used, label_names) {
  out <- list()
  image <- integer(0)
  labels <- character(0)
  n_blocks <- ceiling(test$nsim / relabel_block_size)
  for (k in seq_along(tasks)) {
    p <- prep[[k]]
    work <- if (is.null(p$keep)) tasks[[k]] else subset_task(tasks[[k]], p$keep)
    stratum <- test$stratum[groups[[k]]]
    if (!is.null(p$keep)) stratum <- stratum[p$keep]
    at <- if (is.null(p$keep)) groups[[k]] else groups[[k]][p$keep]
    lab <- work$lab
    members <- if (lab$members) membership_rows(lab$matrix) else
      list(start = integer(0), label = integer(0), weight = numeric(0))
    base <- list(
      x = work$x, y = work$y,
      codes = if (lab$members) integer(0) else match(lab$codes, used),
      member_start = as.integer(members$start), member_label = members$label,
      member_weight = members$weight,
      weights = if (is.null(work$weights)) numeric(0) else work$weights,
      intensity = relabel_intensity(work, stratum, at, used, label_names),
      rate = as.double(p$rate)[used], area = p$area,
      # Weights (and memberships) move with the labels' totals.
      rates_from_totals = is.null(params$label_rate) &&
        (lab$members || !is.null(work$weights)),
      factor_rows = p$factor_rows, factor_values = p$factor_values,
      stratum = stratum, image_index = k - 1)
    for (b in seq_len(n_blocks)) {
      from <- (b - 1L) * relabel_block_size + 1L
      to <- min(test$nsim, b * relabel_block_size)
      out[[length(out) + 1L]] <- c(base, list(block_index = b - 1L,
                                              n_perm = to - from + 1L))
      image <- c(image, k)
      labels <- c(labels, paste0(from, "-", to, if (cohort) paste0(" of image ", ids[k])))
    }
  }
  list(tasks = out, image = image, ids = labels)
}

#' The intensity the relabellings of one image divide by
#'
#' Each point keeps its row of the intensity: a relabelling gives its
#' location another label, and a neighbour there counts over that label's
#' intensity at it. So every label a relabelling can give a point (any
#' label carried in its stratum; its own when it keeps it) needs a
#' positive intensity there, not only its own label.
#' @param work The image's points inside the window, with `intensity`.
#' @param stratum Their strata, 0 for a point that keeps its label.
#' @param at Their positions among all points, for messages.
#' @return A 0 x 0 matrix without an intensity, else the points x `used`
#'   labels matrix.
#' @noRd
relabel_intensity <- function(work, stratum, at, used, label_names) {
  lambda <- work$intensity
  if (is.null(lambda)) return(matrix(0, 0, 0))
  check_intensity_inside(work, at)
  own <- label_matrix(work$lab) > 0
  reach <- own
  for (s in setdiff(unique(stratum), 0L)) {
    rows <- stratum == s
    reach[rows, ] <- rep(colSums(own[rows, , drop = FALSE]) > 0,
                         each = sum(rows))
  }
  n <- nrow(lambda)
  bad <- which(reach & (is.na(lambda) | lambda == 0))
  if (length(bad)) {
    point <- at[(bad[1] - 1L) %% n + 1L]
    label <- label_names[(bad[1] - 1L) %/% n + 1L]
    abort("'intensity' must be positive where a relabelling can give a ",
          "point a label: the entry of point ", point, " and label \"", label,
          "\" is ", if (is.na(lambda[bad[1]])) "NA" else "0",
          arg = "intensity")
  }
  lambda[, used, drop = FALSE]
}

# One block: its relabellings' statistics, and with the per-point test the
# counts of its relabellings as bytes (the cheapest form to move); the
# observed values' NaN flags come from the first block only.
relabel_block <- function(task, shared) {
  out <- relabelBlockR(
    task$x, task$y, task$codes, task$member_start, task$member_label,
    task$member_weight, shared$n_labels, shared$breaks, shared$radii,
    task$weights, task$intensity, task$rate, task$rates_from_totals, task$area,
    task$factor_rows, task$factor_values, shared$transform,
    shared$include_self, task$stratum, task$n_perm, shared$seed,
    task$image_index, task$block_index, shared$per_point,
    shared$keep_permutations, shared$pair_wanted)
  if (task$block_index > 0) out$undefined <- NULL
  out
}
