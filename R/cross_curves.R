#' Pooled cross K and L functions of every pair of labels
#'
#' For each image, each label `a`, each label `b` and each radius `r`, the
#' pooled cross K function: how much weight of label `b` lies within `r` of
#' the points of label `a`, per unit of `b`'s rate, averaged over the
#' points of `a`; with `L = sqrt(K / pi)` and `L - r`. Under complete
#' spatial randomness `K = pi * r^2` and `L = r`. The counts are those of
#' [local_curves()] with `transform = "count"`, pooled straight from the
#' pairs: every pair is found once for all label pairs at once, and no
#' count per point is formed.
#'
#' @section Estimators:
#' Write `u[i, a]` for what point `i` brings as a centre of label `a`: its
#' weight (1 by default) if its label is `a`, else 0; with a membership
#' matrix, membership times weight. Write `c[i, b](r)` for the weight of
#' label `b` within `r` of point `i`, itself left out,
#' `sum(u[j, b] * (d[i, j] <= r))` over `j != i`, as [local_curves()] counts
#' it; `U[a] = sum(u[, a])` for the totals (the number of points of `a`),
#' `A` for the window's area, `e[i](r)` for the share of point `i`'s disc
#' polygon inside the window ([disc_window_share()]) and `d[i]` for its
#' distance to the window's boundary. Sums run over the points inside
#' the window. The three corrections are:
#'
#' * `"none"`: `K[a, b](r) = A * sum(u[, a] * c[, b](r)) / (U[a] * U[b] -
#'   sum(u[, a] * u[, b]))`. For one label per point the denominator is
#'   `n_a * n_b`, and `n_a * (n_a - 1)` when `a == b`: the pairs of distinct
#'   points, as spatstat's `Kcross()` and `Kest()` count them.
#' * `"border"` (reduced sample): `K[a, b](r) = A * sum(u[, a] * (d >= r) *
#'   c[, b](r)) / (U[b] * sum(u[, a] * (d >= r)))`: only points at least `r`
#'   from the boundary are centres, and `b`'s rate is `U[b] / A` also when
#'   `a == b`, as in spatstat's border correction.
#' * `"share"` (the default): `K[a, b](r) = A * U[a] * sum(u[, a] * c[, b](r))
#'   / ((U[a] * U[b] - sum(u[, a] * u[, b])) * sum(u[, a] * e(r)))`: the
#'   `"none"` estimate with the number of centres replaced by the sum of
#'   their shares, so that each centre expects only the part of its disc
#'   inside the window. A centre whose disc lies inside the window has share
#'   exactly 1; near the boundary the share is that of the disc polygon of
#'   `n_segments` vertices, which differs from the circle's by far less than
#'   `1 - sin(2 * pi / n_segments) / (2 * pi / n_segments)` (4e-4 at 128
#'   vertices).
#'
#' The theoretical value is `pi * r^2` for all three (`theo`); that of L is
#' `r`. With `intensity`, each count divides by the intensity of the
#' neighbour's label at the neighbour and each centre's `u[i, a]` by
#' `intensity[i, a]`, and the estimates are, with `u` and `c` so divided,
#' `sum(u[, a] * c[, b](r)) / A` (`"none"`, spatstat's `Kcross.inhom()`),
#' `sum(u[, a] * (d >= r) * c[, b](r)) / sum(u[, a] * (d >= r))`
#' (`"border"`, as `Kcross.inhom()`) and `sum(u[, a] * c[, b](r)) * sum(u[,
#' a]) / (A * sum(u[, a] * e(r)))` (`"share"`: the uncorrected estimate over
#' the centres' mean share, weighted as they are); no pair count is
#' corrected for `a == b` there.
#'
#' The values are these estimators exactly, pair counts and all (against a
#' brute-force count of the pairs, to rounding). They are close to
#' spatstat's `Kcross()` with the matching correction but not equal to it:
#' spatstat's cross-type border correction bins the points' distances to
#' the boundary on its own grid of radii, which moves its estimate by 1-50%
#' at radii where few centres remain, and with any correction it leaves out
#' pairs at a distance of exactly `r`, which these count (`d <= r`).
#'
#' Scale: without `intensity`, K depends neither on the scale of the
#' weights nor on that of each label's memberships. They are first brought
#' near 1 by a power of two (which changes no bit of the result), so any
#' finite scale serves; only their spread is limited, non-zero values at
#' least `1e-50` times the largest (of the weights, and of each column of
#' memberships). With `intensity`, K depends on the weights' scale, and
#' they keep the range `[1e-50, 1e50]` of [local_curves()].
#'
#' Precision: the sums `sum(u[, a] * c[, b](r))` are accumulated pair by
#' pair (a few thousand terms at a time in double, those sums in extended
#' precision), so they agree with sums of the per-point counts of
#' [local_curves()] to about 1e-12 relative, not bit for bit (exactly for
#' points of unit weight).
#'
#' @inheritParams local_curves
#' @param breaks Distance bin edges, as in [local_curves()]: the functions
#'   are evaluated at the upper edges `breaks[-1]`.
#' @param window Observation window, in any form [local_curves()] accepts;
#'   needed for `"share"` and `"border"`, and gives the area. Points outside
#'   it are left out, with a warning that counts them. With `image`, one
#'   window for every image or a list named by image id.
#' @param correction `"share"` (the default), `"border"` or `"none"`; see
#'   "Estimators".
#' @param intensity `NULL`, or a points x labels matrix of each label's
#'   intensity at each point (as [intensity_at_points()] gives) for the
#'   inhomogeneous K functions.
#' @param area Area of the window, for `correction = "none"` without a
#'   window. Defaults to the window's area.
#' @param n_segments Vertices of the disc polygons of the `"share"`
#'   correction, a whole number from 3 to 65536.
#' @param image For a cohort: the image id of every point. Each image is
#'   then its own pattern. Consecutive images are computed together, about
#'   65536 points at a time (a larger image alone), each such batch where
#'   the future plan runs it; only their functions travel back, and an
#'   image's functions are the same whatever it is computed with. Every
#'   pattern of a list of patterns keeps its place, one without points
#'   too: it lacks every label, so its `K` is `NA` (0 for `"none"` with
#'   `intensity`, as for any image lacking the centres' label).
#' @param pairs The label pairs to compute, all by default: a vector of two
#'   labels (the centres' label and the neighbours' label), or a two-column
#'   matrix or data frame of such pairs, one a row (names or indices). Only
#'   the points whose label is in some pair are searched for pairs, and only
#'   the pairs of points that some asked pair needs are summed: with one
#'   label a point, each pair's centres are searched among the points of
#'   its neighbours' label only (with the border correction, each only as
#'   far as its distance to the boundary), and images lacking a label of
#'   every pair are passed over. `K` then
#'   spans the labels of the pairs (centres' labels along `label_from`,
#'   neighbours' along `label_to`), `NA` where a combination was not asked
#'   for. The values asked for are identical to those of a call with
#'   every pair for one label a point of unit weight without `intensity`;
#'   with other weights, memberships or `intensity` the sums are grouped
#'   otherwise and agree with them to rounding (about 1e-14 relative).
#' @return A `"cross_curves"` object: a list with `K`, an array of images x
#'   label_from x label_to x radii (one image without `image`), the radii
#'   `r`, the `breaks`, the `correction`, the `labels`, the image ids `ids`
#'   (`NULL` without `image`), `total`, the images x labels matrix of label
#'   totals `U`, the `area` of each image, `intensity` (whether the functions
#'   are inhomogeneous), `n_segments`, `n_outside` and `pairs` (the pairs
#'   computed, a two-column matrix of label names). See
#'   [cross_curves_methods] for printing, plotting and conversion.
#' @seealso [local_curves()] for the per-point curves behind these.
#' @export
#' @examples
#' cross <- cross_curves(tissue_cells$x, tissue_cells$y, tissue_cells$type,
#'                       breaks = seq(0, 60, by = 10), window = tissue_window)
#' cross
#' head(as.data.frame(cross))
#' plot(cross)
cross_curves <- function(x, y, labels, breaks, n_labels = NULL, weights = NULL,
                         window = NULL,
                         correction = c("share", "border", "none"),
                         intensity = NULL, area = NULL, n_segments = 128L,
                         image = NULL, coords = NULL, pairs = NULL) {
  if (missing(x)) abort_missing("x", "the points")
  given <- read_call_points(x, if (!missing(y)) y, if (!missing(labels)) labels,
                           if (!missing(breaks)) breaks, "breaks", weights,
                           image, coords, n_labels, scale_free = TRUE)
  pts <- given$pts
  breaks <- given$second
  pts$intensity <- read_intensity(intensity, pts)
  if (pts$lab$n_labels < 1L) {
    abort("'labels' has no label: the cross functions need at least one ",
          "(a membership matrix needs a column per label)", arg = "labels",
          kind = "shape")
  }
  pts <- scale_cross_factors(pts)
  if (is.null(window)) window <- pts$window
  correction <- if (missing(correction)) "share" else
    check_choice(correction, "correction", c("share", "border", "none"))
  if (is.null(breaks)) abort("'breaks' is missing", arg = "breaks", kind = "missing")
  if (is.null(window) && correction != "none") {
    abort("correction = \"", correction, "\" needs a 'window'", arg = "window",
          kind = "missing")
  }
  if (is.null(window) && is.null(area)) {
    abort("the estimate needs the window's area: give 'window' or 'area'",
          arg = "area", kind = "missing")
  }
  # The counts alone: no expected value, so no rates and no edge factors.
  params <- read_curve_params(
    pts, breaks = breaks, label_rate = rep(1, pts$lab$n_labels), area = area,
    radii = NULL, area_factor = NULL, edge_correction = FALSE,
    n_segments = n_segments, transform = "count", complete = TRUE,
    include_self = FALSE)
  params$pairs <- read_pairs(pairs, pts$lab$names)
  # Each image given keeps its place: one without points is an image
  # lacking every label.
  pts <- finish_curve_points(pts, params, window, keep_empty = TRUE)
  check_cross_size(pts, params)
  cross_of_points(pts, params, correction)
}

# Without intensity, K does not depend on the scale of the weights, nor on
# that of each label's memberships: they are brought near 1 by powers of
# two (exact, so the bits do not change), and only their spread is
# limited. The totals are reported on the given scale. With intensity, K
# does depend on the weights' scale, and they keep the range of the other
# functions.
scale_cross_factors <- function(pts) {
  lab <- pts$lab
  pts$total_scale <- rep(1, lab$n_labels)
  if (!is.null(pts$intensity)) {
    check_factor_scales(pts$weights, lab)
    return(pts)
  }
  if (!is.null(pts$weights)) {
    f <- unit_scale(pts$weights)
    pts$weights <- pts$weights * f
    check_spread(pts$weights, "weights", f)
    pts$total_scale <- pts$total_scale * f
  }
  if (lab$members) {
    f <- apply(lab$matrix, 2L, unit_scale)
    lab$matrix <- sweep(lab$matrix, 2L, f, `*`)
    for (b in seq_len(lab$n_labels)) {
      check_spread(lab$matrix[, b], "labels", f[b], b)
    }
    pts$lab <- lab
    pts$total_scale <- pts$total_scale * f
  }
  pts
}

# Values brought to at most 1 by the factor f: the others must not lie
# more than 50 orders of magnitude below them.
check_spread <- function(v, name, f, column = NULL) {
  bad <- which(v != 0 & v < factor_range[1])
  if (length(bad)) {
    abort("'", name, "' must be 0 or at least 1e-50 times the largest",
          if (!is.null(column)) paste0(" of its column ", column), ": ",
          "element ", bad[1], " is ", describe(v[bad[1]] / f), ", the ",
          "largest ", describe(max(v) / f), arg = name)
  }
  invisible(v)
}

# The label pairs asked for, as a two-column matrix of label indices (one
# pair a row, each once), or NULL for every pair.
read_pairs <- function(pairs, names) {
  if (is.null(pairs)) return(NULL)
  if (is.data.frame(pairs)) pairs <- as.matrix(pairs)
  if (is.factor(pairs)) pairs <- as.character(pairs)
  if (!is.matrix(pairs)) {
    if (length(pairs) != 2L) {
      abort("'pairs' must be two labels (centres', neighbours') or a ",
            "two-column table of such pairs, not ", describe(pairs),
            arg = "pairs", kind = "shape")
    }
    pairs <- matrix(pairs, 1L)
  }
  if (ncol(pairs) != 2L || !nrow(pairs)) {
    abort("'pairs' must have two columns (centres' label, neighbours' ",
          "label) and at least one row, not ", nrow(pairs), " x ", ncol(pairs),
          arg = "pairs", kind = "shape")
  }
  at <- matrix(match_label_choice(as.vector(pairs), names, "pairs"), ncol = 2L)
  unique(at)
}

# The functions of every image. Consecutive images go together in batches
# (see image_batches()), each batch a task computed where the plan runs it,
# with one native call for its pairs: an image's values are the same in
# any batch, so they cannot depend on the plan.
cross_of_points <- function(pts, params, correction) {
  if (is.null(pts$image)) {
    task <- image_task(pts, NULL, NULL, params)
    task$windows <- list(pts$window)
    task$window_of <- 1L
    task$sizes <- length(pts$x)
    parts <- list(cross_of_images(task, params, correction))
  } else {
    batches <- image_batches(lengths(pts$groups, use.names = FALSE))
    parts <- cohort_map(function(k) batch_task(pts, batches[[k]], params),
                        cross_of_images, params = params, correction = correction,
                        ids = batch_names(pts$ids, batches))
  }
  n_outside <- sum(unlist(lapply(parts, `[[`, "n_outside")))
  warn_outside(n_outside)
  n_labels <- pts$lab$n_labels
  n_bins <- params$n_bins
  ids <- pts$ids
  n_images <- if (is.null(ids)) 1L else length(ids)
  K <- array(unlist(lapply(parts, `[[`, "K")),
             c(n_labels, n_labels, n_bins, n_images))
  K <- aperm(K, c(4, 1, 2, 3))
  dimnames(K) <- list(image = ids, label_from = pts$lab$names,
                      label_to = pts$lab$names, r = radius_names(params$radii))
  pairs <- params$pairs
  if (is.null(pairs)) {
    pairs <- as.matrix(expand.grid(seq_len(n_labels), seq_len(n_labels)))
  } else {
    K <- K[, sort(unique(pairs[, 1])), sort(unique(pairs[, 2])), , drop = FALSE]
  }
  pairs <- matrix(pts$lab$names[pairs], ncol = 2L,
                  dimnames = list(NULL, c("label_from", "label_to")))
  total <- matrix(unlist(lapply(parts, `[[`, "total")), n_images,
                  n_labels, byrow = TRUE,
                  dimnames = list(image = ids, label = pts$lab$names))
  total <- sweep(total, 2L, pts$total_scale, `/`)
  area <- unlist(lapply(parts, `[[`, "area"))
  names(area) <- ids
  structure(list(K = K, r = params$radii, breaks = params$breaks,
                 correction = correction, labels = pts$lab$names, ids = ids,
                 total = total, area = area,
                 intensity = !is.null(pts$intensity),
                 n_segments = params$n_segments, n_outside = n_outside,
                 pairs = pairs, images = pts$images,
                 units = result_units(if (is.null(pts$image)) pts$window else
                   pts$windows)),
            class = "cross_curves")
}

# Runs of consecutive images of about `most` points together (an image
# larger than that alone): a small image's functions take far less time
# than handling it on its own in R would, while a large one still goes to
# a worker of its own.
image_batches <- function(sizes, most = 65536) {
  batch <- integer(length(sizes))
  b <- 1L
  held <- 0
  for (k in seq_along(sizes)) {
    if (held > 0 && held + sizes[k] > most) {
      b <- b + 1L
      held <- 0
    }
    batch[k] <- b
    held <- held + sizes[k]
  }
  unname(split(seq_along(sizes), batch))
}

batch_names <- function(ids, batches) {
  vapply(batches, function(at) {
    if (length(at) == 1L) ids[at] else paste(ids[at[1]], "to", ids[at[length(at)]])
  }, character(1))
}

# The points of the images `images`, in image order, with their windows:
# each distinct window once (`windows`), and the image's among them
# (`window_of`).
batch_task <- function(pts, images, params) {
  groups <- pts$groups[images]
  task <- if (is_all_points(pts, images)) {
    # Every point, in order: the task takes the vectors as they are.
    image_task(pts, NULL, NULL, params)
  } else {
    at <- if (length(images) == 1L) groups[[1L]] else unlist(groups, use.names = FALSE)
    image_task(pts, at, NULL, params)
  }
  task$id <- NULL
  task$ids <- pts$ids[images]
  task$sizes <- lengths(groups, use.names = FALSE)
  if (is.null(pts$windows)) {
    task$windows <- list(NULL)
    task$window_of <- rep(1L, length(images))
  } else {
    first <- pts$window_first[images]
    distinct <- unique(first)
    task$windows <- pts$windows[distinct]
    task$window_of <- match(first, distinct)
  }
  task
}

# Whether the images are all the images, each a run of points following
# the last.
is_all_points <- function(pts, images) {
  groups <- pts$groups
  if (length(images) != length(groups) || is.unsorted(images)) return(FALSE)
  # Images without points hold none of the run.
  groups <- groups[lengths(groups) > 0L]
  if (!length(groups)) return(FALSE)
  first <- vapply(groups, function(g) g[1L], integer(1), USE.NAMES = FALSE)
  last <- vapply(groups, function(g) g[length(g)], integer(1), USE.NAMES = FALSE)
  sizes <- lengths(groups, use.names = FALSE)
  # A group's points increase, so from its first to its last in as many
  # points it holds every one between.
  all(last - first + 1L == sizes) &&
    all(first == c(1L, last[-length(last)] + 1L))
}

#' The pooled functions of a batch of images
#'
#' @param task A batch from [batch_task()] (or one image as such): points in
#'   image order, `sizes` the number of points of each image.
#' @return A list: `K`, the labels x labels x bins x images estimates,
#'   `total` (labels x images label totals), `area` and `n_outside` of each
#'   image.
#' @noRd
cross_of_images <- function(task, params, correction) {
  n <- length(task$x)
  sizes <- task$sizes
  n_images <- length(sizes)
  image <- rep.int(seq_len(n_images), sizes)
  n_labels <- task$lab$n_labels
  wanted <- pair_mask(params$pairs, n_labels)
  border <- correction == "border"
  # With one label a point, the labels x images counts of the points give
  # the images' sizes, label totals and, without weights, the centres'.
  one_label <- !task$lab$members
  count <- function(codes, image) {
    matrix(as.double(tabulate(codes + n_labels * (image - 1L), n_labels * n_images)),
           n_labels)
  }
  counts <- if (one_label) count(task$lab$codes, image)
  # Only centres need their distance to the boundary, or their shares; and
  # only those of images where some asked pair has points of both labels.
  centres <- if (correction != "none") {
    centre_points(task$lab, params$pairs) & busy_images(task, params, counts)[image]
  }
  at <- batch_window_points(task, image, if (border) centres, params$radii)
  check_batch_inside(task, image, at$inside)
  keep <- which(at$inside)
  all_in <- length(keep) == n
  work <- task
  if (!all_in) {
    work <- subset_task(task, keep)
    image <- image[keep]
    if (!is.null(centres)) centres <- centres[keep]
  }
  if (one_label && !all_in) counts <- count(work$lab$codes, image)
  n_outside <- as.double(sizes - if (one_label) colSums(counts) else
    tabulate(image, n_images))
  area <- if (!is.null(params$area)) rep(params$area, n_images) else
    vapply(task$windows, window_area, numeric(1))[task$window_of]
  # Border: each centre counts in the bins whose radius is at most its
  # distance to the boundary.
  reach <- if (border) {
    if (all_in) at$reach else at$reach[keep]
  }
  entries <- pair_entries(work, keep)
  total <- if (one_label && is.null(work$weights)) counts else
    image_label_totals(work$lab, work$weights, image, n_images)
  if (!is.null(wanted) && work$lab$members) {
    # Points of no label some pair needs take no part at all; their
    # entries leave no trace in the sums or denominators of the others.
    # (With one label a point, the pair search itself passes them over,
    # and they count only for their own labels, which no pair asks for.)
    needed <- which(rowSums(wanted) > 0 | colSums(wanted) > 0)
    kept <- entries_of_labels(entries, needed)
    entries <- kept$entries
    work <- subset_task(work, kept$points)
    image <- image[kept$points]
    if (border) reach <- reach[kept$points]
    if (!is.null(centres)) centres <- centres[kept$points]
  }
  numer <- crossPairsR(work$x, work$y, entries$start, entries$label,
                       entries$centre, entries$neighbour, n_labels,
                       params$breaks, if (border) reach else integer(0),
                       if (is.null(wanted)) logical(0) else as.vector(wanted),
                       c(0L, cumsum(tabulate(image, n_images))))
  share <- if (correction == "share") batch_shares(work, image, task, params, centres)
  unit <- one_label && is.null(work$weights) && is.null(work$intensity)
  K <- pooled_k(numer, entries, image, !is.null(work$intensity), correction,
                area, share, reach, wanted, if (unit) counts)
  list(K = as.vector(K), total = total, area = area, n_outside = n_outside)
}

# Whether each image of the batch has points of both labels of some pair
# asked for (all do without pairs): without intensities, a label without
# points has no rate, and every K asked for is NA where none has (0 over 0).
busy_images <- function(task, params, counts) {
  n_images <- length(task$sizes)
  lab <- task$lab
  pairs <- params$pairs
  if (is.null(pairs) || lab$members || !is.null(task$intensity)) {
    return(rep(TRUE, n_images))
  }
  present <- counts > 0
  colSums(present[pairs[, 1], , drop = FALSE] & present[pairs[, 2], , drop = FALSE]) > 0
}

# The points that are centres of some pair asked for (all without pairs):
# only they need their distance to the boundary.
centre_points <- function(lab, pairs) {
  n <- label_count(lab)
  if (is.null(pairs)) return(rep(TRUE, n))
  from <- unique(pairs[, 1])
  if (lab$members) return(rowSums(lab$matrix[, from, drop = FALSE] != 0) > 0)
  if (length(from) == 1L) lab$codes == from else lab$codes %in% from
}

# Inside flags of a batch's points and, for the `centres` inside (NULL:
# none), the number of radii their distance to the boundary reaches (0 for
# the other points); all the points of one window at once.
batch_window_points <- function(task, image, centres, radii) {
  n <- length(task$x)
  if (is.null(task$windows[[1L]])) return(list(inside = rep(TRUE, n)))
  one <- length(task$windows) == 1L
  owner <- if (!one) task$window_of[image]
  inside <- logical(n)
  reach <- if (!is.null(centres)) integer(n)
  for (w in seq_along(task$windows)) {
    window <- task$windows[[w]]
    if (one) {
      inside <- points_in_window(task$x, task$y, window)
      need <- if (!is.null(centres)) which(inside & centres)
    } else {
      at <- which(owner == w)
      inside[at] <- points_in_window(task$x[at], task$y[at], window)
      need <- if (!is.null(centres)) at[inside[at] & centres[at]]
    }
    if (!is.null(centres)) {
      reach[need] <- boundary_reach(task$x[need], task$y[need], window, radii)
    }
  }
  list(inside = inside, reach = reach)
}

check_batch_inside <- function(task, image, inside) {
  if (all(inside)) return(invisible(TRUE))
  some <- tabulate(image[inside], length(task$sizes)) > 0 | task$sizes == 0L
  if (all(some)) return(invisible(TRUE))
  k <- which(!some)[1]
  at <- which(image == k)
  check_some_inside(inside[at], list(x = task$x[at], y = task$y[at],
                                     window = task$windows[[task$window_of[k]]],
                                     id = task$ids[k]))
}

# The labels x images totals, each image's as label_totals() forms it
# (unweighted single labels are the caller's counts).
image_label_totals <- function(lab, weights, image, n_images) {
  if (n_images == 1L) return(matrix(as.double(label_totals(lab, weights))))
  vapply(seq_len(n_images), function(k) {
    at <- image == k
    as.double(label_totals(subset_labels(lab, at), weights[at]))
  }, numeric(lab$n_labels))
}

# The n x bins disc shares of the `centres` (0 for the other points), each
# window's points at once.
batch_shares <- function(work, image, task, params, centres) {
  if (length(task$windows) == 1L && all(centres)) {
    return(edge_factor(work$x, work$y, params$radii, task$windows[[1L]],
                       params$n_segments))
  }
  share <- matrix(0, length(work$x), params$n_bins)
  owner <- task$window_of[image]
  for (w in unique(owner[centres])) {
    at <- which(owner == w & centres)
    share[at, ] <- edge_factor(work$x[at], work$y[at], params$radii,
                               task$windows[[w]], params$n_segments)
  }
  share
}

#' What every point brings to the pooled sums, one entry per label it has
#'
#' @param work The image task of the points inside the window; `keep`
#'   their positions among the image's points, for messages.
#' @return A list: `start` (0-based offsets of each point's entries, or
#'   empty for one entry per point), and per entry the `point`, its
#'   `label`, `centre`, what it weighs as a centre (`u[i, a]`: weight, or
#'   membership times weight, over the intensity) and `neighbour`, what it
#'   adds to a neighbour's count as [local_curves()] adds it (the
#'   intensity folded in the same way).
#' @noRd
pair_entries <- function(work, keep) {
  lab <- work$lab
  n <- length(work$x)
  counting <- fold_intensity(work, keep)
  weights <- if (is.null(work$weights)) rep(1, n) else work$weights
  neighbour <- if (is.null(counting$weights)) weights else counting$weights
  if (lab$members) {
    rows <- membership_rows(lab$matrix)
    start <- as.integer(rows$start)
    point <- rep.int(seq_len(n), diff(start))
    label <- rows$label
    at <- cbind(point, label)
    centre <- rows$weight * weights[point]
    neighbour <- counting$lab$matrix[at] * neighbour[point]
  } else {
    start <- integer(0)
    point <- seq_len(n)
    label <- lab$codes
    at <- if (!is.null(work$intensity)) cbind(point, label)
    centre <- as.double(weights)
    neighbour <- as.double(neighbour)
  }
  if (!is.null(work$intensity)) {
    used <- centre > 0
    centre[used] <- centre[used] / work$intensity[at[used, , drop = FALSE]]
  }
  list(start = start, point = point, label = label, centre = centre,
       neighbour = neighbour)
}

# The labels x labels matrix of the pairs asked for, NULL for all.
pair_mask <- function(pairs, n_labels) {
  if (is.null(pairs)) return(NULL)
  wanted <- matrix(FALSE, n_labels, n_labels)
  wanted[pairs] <- TRUE
  wanted
}

# The entries of the labels `needed`, and the points that have any, with
# the entries renumbered to them.
entries_of_labels <- function(entries, needed) {
  keep <- entries$label %in% needed
  out <- lapply(entries[c("point", "label", "centre", "neighbour")],
                function(v) v[keep])
  if (length(entries$start)) {
    points <- unique(out$point)
    out$point <- match(out$point, points)
  } else {
    # One entry per point: the kept points in order, numbered anew.
    points <- out$point
    out$point <- seq_along(points)
  }
  out$start <- if (length(entries$start)) {
    c(0L, cumsum(tabulate(out$point, length(points))))
  } else {
    integer(0)
  }
  list(entries = out[c("start", "point", "label", "centre", "neighbour")],
       points = points)
}

#' The estimators, from the pooled sums of the points inside the windows
#'
#' Each image's values are formed as they would be for it alone: the same
#' sums, in the same order, then the same operations element by element.
#' @param numer The labels x labels x bins x images pooled sums.
#' @param entries The points' entries, from [pair_entries()]; `image` the
#'   image (1, 2, ...) of each point.
#' @param area The area of each image.
#' @param share `NULL` or the points' n x bins disc shares; `reach` `NULL`
#'   or the number of bins each is a centre in.
#' @param wanted `NULL`, or the labels x labels flags of the pairs to form
#'   (the others are `NA`).
#' @param counts `NULL`, or with one label a point and unit centres the
#'   labels x images counts of the points, which are then their totals.
#' @return A labels x labels x bins x images array, `NA` where a
#'   denominator is 0.
#' @noRd
pooled_k <- function(numer, entries, image, inhomogeneous, correction, area,
                     share, reach, wanted = NULL, counts = NULL) {
  dims <- dim(numer)
  n_labels <- dims[1]
  n_bins <- dims[3]
  n_images <- dims[4]
  # The elements formed: each label pair a + n_labels * (b - 1) asked for,
  # at each bin m of each image i, pairs first.
  cells <- if (is.null(wanted)) seq_len(n_labels^2) else which(wanted)
  n_cells <- length(cells)
  a <- rep.int((cells - 1L) %% n_labels + 1L, n_bins * n_images)
  b <- rep.int((cells - 1L) %/% n_labels + 1L, n_bins * n_images)
  m <- rep.int(rep(seq_len(n_bins), each = n_cells), n_images)
  i <- rep(seq_len(n_images), each = n_cells * n_bins)
  at <- a + n_labels * (b - 1L) + n_labels^2 * (m - 1L + n_bins * (i - 1L))
  centre <- entries$centre
  unit <- !is.null(counts) || !length(centre) || (min(centre) == 1 && max(centre) == 1)
  # Labels within images: label a of image i is a + n_labels * (i - 1).
  point_image <- if (length(entries$start)) image[entries$point] else image
  key <- entries$label + n_labels * (point_image - 1L)
  groups <- n_labels * n_images
  ai <- a + n_labels * (i - 1L)
  U <- if (!is.null(counts)) as.vector(counts) else by_label(centre, key, groups, unit)[, 1]
  if (correction == "border") {
    # The (labels within images) x bins sums of the centres reaching each
    # bin.
    point_reach <- if (length(entries$start)) reach[entries$point] else reach
    reached <- reach_sums(centre, key + groups * point_reach, groups, n_bins, unit)
    denom <- reached[ai + groups * (m - 1L)]
    if (!inhomogeneous) {
      denom <- denom * (U / rep(area, each = n_labels))[b + n_labels * (i - 1L)]
    }
  } else {
    if (inhomogeneous) {
      denom <- area[i]
    } else {
      # Pairs of distinct points: U[a] * U[b] less each point's pair with
      # itself.
      ab <- a + n_labels * (b - 1L) + n_labels^2 * (i - 1L)
      self <- self_pairs(entries, key, image, n_labels, n_images)
      denom <- (U[ai] * U[b + n_labels * (i - 1L)] - self[ab]) / area[i]
    }
    if (correction == "share") {
      # The uncorrected estimate over the centres' mean share.
      shares <- by_label(share[entries$point, , drop = FALSE] * centre, key, groups)
      denom <- denom * (shares / U)[ai + groups * (m - 1L)]
    }
  }
  k <- numer[at] / denom
  k[!is.finite(k)] <- NA_real_
  if (n_cells == n_labels^2) {
    # Every pair: at runs through the array in order.
    dim(k) <- dims
    return(k)
  }
  K <- array(NA_real_, dims)
  K[at] <- k
  K
}

# Sums of the rows of a matrix by label: a labels x columns matrix, 0 for
# labels without rows.
by_label <- function(values, label, n_labels,
                     unit = !length(values) || (min(values) == 1 && max(values) == 1)) {
  columns <- if (is.matrix(values)) ncol(values) else 1L
  out <- matrix(0, n_labels, columns)
  if (columns == 1L && unit) {
    # Unit weights: the sums are counts, the same bits as summed.
    out[, 1L] <- tabulate(label, n_labels)
  } else if (length(label)) {
    sums <- rowsum(values, label)
    out[as.integer(rownames(sums)), ] <- sums
  }
  out
}

# sum(u[i, a] * u[i, b]) over each image's points, as a labels x labels x
# images array: with one label per point only the diagonal, else the
# products of each point's entries.
self_pairs <- function(entries, key, image, n_labels, n_images) {
  out <- array(0, c(n_labels, n_labels, n_images))
  if (!length(entries$start)) {
    squares <- by_label(entries$centre^2, key, n_labels * n_images)[, 1]
    diagonal <- seq_len(n_labels) * (n_labels + 1L) - n_labels
    out[as.vector(outer(diagonal, n_labels^2 * (seq_len(n_images) - 1L), `+`))] <-
      squares
    return(out)
  }
  n <- max(0L, length(entries$start) - 1L)
  u <- matrix(0, n, n_labels)
  u[cbind(entries$point, entries$label)] <- entries$centre
  for (k in seq_len(n_images)) {
    out[, , k] <- crossprod(u[image == k, , drop = FALSE])
  }
  out
}

# The (labels within images) x bins sums of u over the centres of each bin
# of the border correction: those that reach it. Summed once by label and
# reach, then from the top, so that bin m holds every centre reaching at
# least m bins.
reach_sums <- function(centre, at, groups, n_bins, unit) {
  out <- matrix(by_label(centre, at, groups * (n_bins + 1L), unit), groups,
                n_bins + 1L)
  if (unit || (all(centre == trunc(centre)) && sum(abs(centre)) < 2^53)) {
    # Whole numbers (unit weights, counts) add exactly in any order and
    # precision: one running sum over every group's bins, top first, less
    # each group's start, gives the same bits as the step per bin.
    top <- rev(seq_len(n_bins + 1L))
    run <- matrix(cumsum(as.vector(t(out[, top, drop = FALSE]))), n_bins + 1L)
    run <- run - rep(c(0, run[n_bins + 1L, -groups]), each = n_bins + 1L)
    return(t(run)[, rev(seq_len(n_bins)), drop = FALSE])
  }
  for (t in rev(seq_len(n_bins))) out[, t] <- out[, t] + out[, t + 1L]
  out[, -1L, drop = FALSE]
}
