#' Local neighbourhood curves of a labelled point pattern
#'
#' For every point, every label and every distance bin, compares how much
#' weight of that label lies within the bin's outer edge around the point
#' (observed, cumulative over the bins) with what a uniform spread predicts
#' (expected): the label's rate times the area of the disc of the bin's
#' radius, times a per-point, per-bin factor. The comparison is
#' `sqrt(observed) - sqrt(expected)`, or with `sqrt_difference = FALSE` the
#' standardised difference `(observed - expected) / sqrt(expected)`.
#'
#' A pair of points counts when its distance is at most the last edge, in the
#' first bin `k` whose upper edge `breaks[k + 1]` the distance does not
#' exceed. The first edge is never read: every distance up to `breaks[2]`
#' falls into the first bin.
#' Where a point's sum for a label and bin received nothing, the factor is 1
#' whatever `area_factor` says there.
#'
#' @param x,y Point coordinates: finite numbers, one per point.
#' @param labels The labels of the points, one of
#'   * a factor;
#'   * whole numbers `1..n_labels`;
#'   * a numeric membership matrix with one row per point and one column per
#'     label, whose entries are membership weights (zero: no membership), so
#'     a point can belong to several labels or to none.
#' @param breaks Distance bin edges, in increasing order; the last one is the
#'   largest distance counted.
#' @param n_labels Number of labels. Defaults to the number of levels of a
#'   factor, the number of columns of a matrix, otherwise the largest label.
#' @param weights Per-point weights: what a point adds to the sums of its
#'   neighbours. Defaults to 1 for every point.
#' @param label_rate Per-label rate of the expected value. Defaults to the
#'   label counts (for a matrix, the column sums of the membership weights)
#'   divided by `area`.
#' @param area Area of the observation window, for the default `label_rate`.
#'   Defaults to the area of `window`.
#' @param radii Radius of each bin in the expected value. Defaults to the
#'   upper bin edges `breaks[-1]`.
#' @param area_factor Per-point, per-bin factor of the expected value: `NULL`
#'   (1 everywhere), one number, or a matrix with one row per point and one
#'   column per bin. Leave it `NULL` when `edge_correction` is `TRUE`.
#' @param window Observation window, in any form [disc_window_area()]
#'   accepts. Gives the default `area` and the edge correction.
#' @param edge_correction If `TRUE`, the factor of point `l` and bin `m` is
#'   the share of its disc polygon of radius `radii[m]` (with `n_segments`
#'   vertices) that lies inside `window`, so that the expected value counts
#'   only the part of the disc inside the window. A bin of radius 0 keeps the
#'   factor 1.
#' @param n_segments Number of vertices of the disc polygon of the edge
#'   correction.
#' @param sqrt_difference `TRUE` for the difference of square roots, `FALSE`
#'   for the standardised difference.
#' @param include_self If `TRUE`, every point also counts itself, in the
#'   first bin.
#' @return A list of
#'   * `value`: an array of points x labels x bins of curve values, with
#'     dimnames: the names of `x`, the label names (factor levels, matrix
#'     column names or `1..n_labels`) and the upper bin edges. It is `NA`
#'     wherever nothing was computed: for points, labels and bins that took
#'     part in no counted pair, and where the formula gives `NaN`.
#'   * `cell`, `bin`, `type`: logical vectors telling which points, bins and
#'     labels took part in at least one counted pair (or self term).
#' @seealso [disc_window_area()] for the areas behind the edge correction.
#' @export
#' @examples
#' set.seed(1)
#' n <- 400
#' cells <- data.frame(x = runif(n, 0, 100), y = runif(n, 0, 100),
#'                     type = factor(sample(c("tumour", "T cell"), n, TRUE)))
#' square <- list(x = c(0, 100, 100, 0), y = c(0, 0, 100, 100))
#' curves <- local_curves(cells$x, cells$y, cells$type,
#'                        breaks = seq(0, 20, by = 5), window = square)
#' dim(curves$value)
#' round(curves$value[1:3, , "20"], 2)
#'
#' # Memberships: every point half "T cell", and tumour cells fully "tumour".
#' member <- cbind(tumour = as.numeric(cells$type == "tumour"), "T cell" = 0.5)
#' weighted <- local_curves(cells$x, cells$y, member, breaks = seq(0, 20, by = 5),
#'                          area = 100^2)
#' round(weighted$value[1:3, , "20"], 2)
local_curves <- function(x, y, labels, breaks, n_labels = NULL, weights = NULL,
                         label_rate = NULL, area = NULL, radii = NULL,
                         area_factor = NULL, window = NULL,
                         edge_correction = !is.null(window), n_segments = 128L,
                         sqrt_difference = TRUE, include_self = FALSE) {
  n <- length(x)
  n_bins <- max(length(breaks) - 1L, 0L)
  members <- is.matrix(labels)
  if (members) {
    if (nrow(labels) != n) {
      stop("'labels' as a membership matrix must have one row per point (",
           n, "), not ", nrow(labels))
    }
    if (is.null(n_labels)) n_labels <- ncol(labels)
    label_names <- colnames(labels)
    counts <- colSums(labels)
  } else if (is.factor(labels)) {
    if (is.null(n_labels)) n_labels <- nlevels(labels)
    label_names <- levels(labels)
    labels <- as.integer(labels)
    counts <- tabulate(labels, n_labels)
  } else {
    # The routine would truncate a fractional label silently.
    if (is.numeric(labels) && any(labels != trunc(labels), na.rm = TRUE)) {
      stop("'labels' must be a factor, whole numbers or a membership matrix")
    }
    if (is.null(n_labels)) {
      n_labels <- if (any(!is.na(labels))) max(labels, na.rm = TRUE) else 0L
    }
    label_names <- NULL
    counts <- tabulate(labels, n_labels)
  }
  if (length(label_names) != n_labels) {
    label_names <- as.character(seq_len(max(n_labels, 0L)))
  }

  rings <- if (!is.null(window)) as_window_rings(window)
  if (is.null(weights)) weights <- rep(1, n)
  if (is.null(radii)) radii <- breaks[-1]
  if (is.null(label_rate)) {
    if (is.null(area)) {
      if (is.null(rings)) {
        stop("the default 'label_rate' needs the window's size: ",
             "give 'label_rate', 'area' or 'window'")
      }
      area <- window_rings_area(rings)
    }
    label_rate <- counts / area
  }

  if (isTRUE(edge_correction)) {
    if (is.null(rings)) stop("'edge_correction' needs a 'window'")
    if (!is.null(area_factor)) {
      stop("give either 'area_factor' or edge_correction = TRUE, not both")
    }
    area_factor <- edge_factor(x, y, radii[seq_len(n_bins)], rings, n_segments)
  } else if (is.null(area_factor)) {
    area_factor <- matrix(1, n, n_bins)
  } else if (!is.matrix(area_factor) && length(area_factor) == 1L) {
    area_factor <- matrix(as.double(area_factor), n, n_bins)
  }

  result <- if (members) {
    m <- membership_rows(labels)
    localCurvesWeightedR(x, y, m$start, m$label, m$weight, n_labels, breaks,
                         radii, weights, label_rate, area_factor,
                         sqrt_difference, include_self)
  } else {
    localCurvesR(x, y, labels, n_labels, breaks, radii, weights, label_rate,
                 area_factor, sqrt_difference, include_self)
  }

  bin_names <- as.character(breaks[-1])
  dimnames(result$value) <- list(names(x), label_names, bin_names)
  names(result$cell) <- names(x)
  names(result$bin) <- bin_names
  names(result$type) <- label_names
  result
}

# Share of each point's disc polygon inside the window, one column per
# radius. A zero radius has no polygon to share; it keeps the factor 1.
edge_factor <- function(x, y, radii, rings, n_segments) {
  factor <- matrix(1, length(x), length(radii))
  for (m in seq_along(radii)) {
    r <- radii[m]
    own <- (n_segments / 2) * r^2 * sin(2 * pi / n_segments)
    if (isTRUE(own != 0)) {
      factor[, m] <- disc_window_area(x, y, r, rings, n_segments) / own
    }
  }
  factor
}

# Nonzero entries of a membership matrix in compressed row form: the
# memberships of point i are start[i] + 1 .. start[i + 1] (0-based offsets,
# labels by increasing column). NA entries stay memberships, so that their
# NA shows in the result.
membership_rows <- function(m) {
  tm <- t(m)
  at <- which(is.na(tm) | tm != 0)
  row <- (at - 1L) %/% nrow(tm) + 1L
  list(start = c(0L, cumsum(tabulate(row, ncol(tm)))),
       label = as.integer((at - 1L) %% nrow(tm) + 1L),
       weight = as.double(tm[at]))
}
