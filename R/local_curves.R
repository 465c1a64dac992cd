#' Local neighbourhood curves of a labelled point pattern
#'
#' For every point, every label and every distance bin, compares how much
#' weight of that label lies within the bin's outer edge around the point
#' (observed, cumulative over the bins) with what a uniform spread predicts
#' (expected): the label's rate times the area of the disc of the bin's
#' radius, times a per-point, per-bin factor (the edge correction).
#'
#' A pair of points counts when its distance is at most the last edge, in the
#' first bin `k` whose upper edge `breaks[k + 1]` the distance does not
#' exceed. The first edge is never read: every distance up to `breaks[2]`
#' falls into the first bin.
#'
#' @section Reading the values:
#' `transform` says how observed and expected are compared:
#' * `"sqrt_difference"` (the default), `sqrt(observed) - sqrt(expected)`:
#'   on the square-root scale, a label-scaled L(r) - r. Positive values mean
#'   more neighbours of that label than a uniform spread at its rate would
#'   give. Under complete spatial randomness the mean is slightly negative,
#'   since the square root of a count is on average below the root of its
#'   mean;
#' * `"standardised"`, `(observed - expected) / sqrt(expected)`;
#' * `"L_minus_r"`, the local L function minus the radius,
#'   `sqrt(observed / (rate * factor * pi)) - r`, in distance units;
#' * `"count"`, the observed (weighted) count itself.
#'
#' With `complete = TRUE` (the default) every point, label and bin gets a
#' value: an observed 0 is a real count of nothing, and the factor applies
#' to every entry. `NA` then only marks a value the formula cannot give,
#' such as the standardised difference where the expected value is 0.
#'
#' With `complete = FALSE` the values are those of the first, sparse
#' routines: `NA` wherever nothing was computed (points, labels and bins
#' that took part in no counted pair) and where the formula gives `NaN`, and
#' where a point's sum for a label and bin received nothing, the factor is 1
#' whatever `area_factor` says there. Only the `"sqrt_difference"` and
#' `"standardised"` transforms are available there.
#'
#' @param x,y The points: finite coordinate vectors, one value per point; or,
#'   with `y` left out, `x` holding them: a marked spatstat.geom `ppp` (its
#'   marks give the labels and its window the `window`), sf `POINT` data
#'   (`sf` or `sfc`), or a data frame with columns `x` and `y`. Give
#'   `breaks` by name then.
#' @param labels The labels of the points, one of
#'   * a factor, or character (read as a factor);
#'   * whole numbers `1..n_labels`;
#'   * a numeric membership matrix with one row per point and one column per
#'     label, whose entries are membership weights (zero: no membership), so
#'     a point can belong to several labels or to none;
#'   * when `x` is a `ppp`, sf object or data frame, the name of its column
#'     holding the labels (`labels = "type"`). Left out, the labels are its
#'     only other column (for a `ppp`, its marks).
#' @param breaks Distance bin edges: finite, non-negative and strictly
#'   increasing, at least two; the last one is the largest distance counted.
#' @param n_labels Number of labels. Defaults to the number of levels of a
#'   factor, the number of columns of a matrix, otherwise the largest label.
#' @param weights Per-point weights: what a point adds to the sums of its
#'   neighbours, one per point (or the name of a column of `x`). Defaults to
#'   1 for every point.
#' @param label_rate Per-label rate of the expected value, one per label.
#'   Defaults to the label totals divided by `area`: the label counts, or
#'   with `weights` the sums of the weights of each label (for a membership
#'   matrix, the column sums of membership times weight).
#' @param area Area of the observation window, for the default `label_rate`.
#'   Defaults to the area of `window`.
#' @param radii Radius of each bin in the expected value, one finite,
#'   non-negative number per bin. Defaults to the upper bin edges
#'   `breaks[-1]`.
#' @param area_factor Per-point, per-bin factor of the expected value: `NULL`
#'   (1 everywhere), one number, or a matrix with one row per point and one
#'   column per bin. Leave it `NULL` when `edge_correction` is `TRUE`.
#' @param window Observation window, in any form [disc_window_area()]
#'   accepts; defaults to the window of `x` when `x` is a `ppp`. Gives the
#'   default `area` and the edge correction. With `image`, either one window
#'   for every image or a list of windows named by image id.
#' @param edge_correction If `TRUE` (the default when there is a window), the
#'   factor of point `l` and bin `m` is the share of its disc polygon of
#'   radius `radii[m]` (with `n_segments` vertices) that lies inside
#'   `window`, from [disc_window_share()], so that the expected value counts
#'   only the part of the disc inside the window. A bin of radius 0 keeps the
#'   factor 1.
#' @param n_segments Number of vertices of the disc polygon of the edge
#'   correction, a whole number from 3 to 65536.
#' @param transform How observed and expected values are compared: one of
#'   `"sqrt_difference"`, `"standardised"`, `"L_minus_r"` and `"count"`; see
#'   "Reading the values".
#' @param complete `TRUE` for a value at every point, label and bin; `FALSE`
#'   for the sparse values of the first routines (see "Reading the values").
#' @param include_self If `TRUE`, every point also counts itself, in the
#'   first bin.
#' @param image For a cohort of images: the image id of every point (or the
#'   name of a column of `x`). Each image is then its own pattern, with its
#'   own label rates, area and window.
#' @param sqrt_difference Deprecated: `TRUE` stands for
#'   `transform = "sqrt_difference"`, `FALSE` for `"standardised"`.
#' @return A `"local_curves"` object: a list of
#'   * `value`: an array of points x labels x bins of curve values, with
#'     dimnames: the names of `x`, the label names (factor levels, matrix
#'     column names or `1..n_labels`) and the upper bin edges as
#'     `format(breaks[-1], digits = 6)`, one edge at a time (no padding);
#'   * `cell`, `bin`, `type`: logical vectors telling which points, bins and
#'     labels took part in at least one counted pair (or self term);
#'   * and what is needed to read them: the radii `r`, the `breaks`, the
#'     `transform`, `complete`, each point's `own_label` (`NULL` for a
#'     membership matrix) and the coordinates.
#' @seealso [disc_window_area()] and [disc_window_share()] for the areas
#'   behind the edge correction.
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
#' # The same points as one data frame, counted plainly.
#' counts <- local_curves(cells, labels = "type", breaks = seq(0, 20, by = 5),
#'                        area = 100^2, transform = "count")
#' counts$value[1:3, , "20"]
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
                         transform = c("sqrt_difference", "standardised",
                                       "L_minus_r", "count"),
                         complete = TRUE, include_self = FALSE, image = NULL,
                         sqrt_difference) {
  pts <- read_points(x, if (!missing(y)) y)
  labels <- per_point_column(if (!missing(labels)) labels, pts$data, "labels",
                             only = TRUE)
  weights <- per_point_column(weights, pts$data, "weights")
  image <- per_point_column(image, pts$data, "image")
  # The default of edge_correction reads the window, the input's if none
  # was given.
  if (is.null(window)) window <- pts$window
  x <- pts$x
  y <- pts$y
  check_coordinates(x, y)
  n <- length(x)

  transform <- curve_transform(transform, missing(transform), sqrt_difference)
  complete <- check_flag(complete, "complete")
  include_self <- check_flag(include_self, "include_self")
  edge_correction <- check_flag(edge_correction, "edge_correction")
  if (!complete && transform %in% c("L_minus_r", "count")) {
    arg_error("transform = \"", transform, "\" needs complete = TRUE")
  }
  if (missing(breaks)) arg_error("'breaks' is missing")
  breaks <- check_breaks(breaks)
  n_bins <- length(breaks) - 1L
  radii <- if (is.null(radii)) breaks[-1] else
    check_nonnegative(radii, "radii", n_bins, "one per bin")
  n_segments <- check_n_segments(n_segments)

  lab <- curve_labels(labels, n, n_labels)
  if (!is.null(weights)) {
    if (!is_number(weights)) {
      arg_error("'weights' must be numeric, not ", describe(weights))
    }
    check_length(weights, n, "weights")
    weights <- as.double(weights)
  }
  if (!is.null(label_rate)) {
    label_rate <- check_nonnegative(label_rate, "label_rate", lab$n_labels,
                                    "one per label")
  }
  if (!is.null(area)) {
    area <- check_number(area, "area")
    if (!is.finite(area) || area <= 0) {
      arg_error("'area' must be a finite, positive number, not ", describe(area))
    }
  }
  if (!is.null(area_factor)) {
    if (edge_correction) {
      arg_error("give either 'area_factor' or edge_correction = TRUE, not both")
    }
    area_factor <- check_area_factor(area_factor, n, n_bins)
  }
  image <- check_image(image, n)
  if (edge_correction && is.null(window)) {
    arg_error("'edge_correction' needs a 'window'")
  }
  if (!is.null(image)) {
    windows <- image_windows(window, image)
    args <- list(breaks = breaks, n_labels = lab$n_labels,
                 label_rate = label_rate, area = area, radii = radii,
                 area_factor = area_factor, edge_correction = edge_correction,
                 n_segments = n_segments, transform = transform,
                 complete = complete, include_self = include_self)
    return(local_curves_by_image(x, y, lab$labels, weights, image, windows,
                                 args))
  }

  rings <- if (!is.null(window)) as_window_rings(window)
  if (is.null(label_rate)) {
    if (is.null(area)) {
      if (is.null(rings)) {
        arg_error("the default 'label_rate' needs the window's size: ",
                  "give 'label_rate', 'area' or 'window'")
      }
      area <- window_rings_area(rings)
    }
    label_rate <- label_totals(lab, weights) / area
  }
  if (edge_correction) {
    area_factor <- edge_factor(x, y, radii, rings, n_segments)
  }
  if (is.null(weights)) weights <- rep(1, n)

  result <- run_curves(as.double(x), as.double(y), lab, breaks, radii, weights,
                       label_rate, area_factor, transform, complete,
                       include_self)
  bin_names <- radius_names(breaks[-1])
  dimnames(result$value) <- list(names(x), lab$names, bin_names)
  names(result$cell) <- names(x)
  names(result$bin) <- bin_names
  names(result$type) <- lab$names
  new_local_curves(result, lab$own, breaks, radii, transform, complete,
                   image = NULL, x = unname(x), y = unname(y))
}

# The transform, taking the deprecated sqrt_difference flag into account.
curve_transform <- function(transform, default, sqrt_difference) {
  if (!missing(sqrt_difference)) {
    if (!default) {
      arg_error("give 'transform' or the deprecated 'sqrt_difference', not both")
    }
    warning("'sqrt_difference' is deprecated: use transform = ",
            "\"sqrt_difference\" or \"standardised\"", call. = FALSE)
    flag <- check_flag(sqrt_difference, "sqrt_difference")
    return(if (flag) "sqrt_difference" else "standardised")
  }
  if (default) return("sqrt_difference")
  check_choice(transform, "transform",
               c("sqrt_difference", "standardised", "L_minus_r", "count"))
}

# Labels as the routines take them: codes 1..n_labels (or a membership
# matrix), with their names and each point's own label.
curve_labels <- function(labels, n, n_labels) {
  if (!is.null(n_labels)) {
    n_labels <- check_whole_number(n_labels, "n_labels", 0, .Machine$integer.max)
  }
  if (is.matrix(labels) && !is.character(labels)) {
    if (!is_number(labels)) {
      arg_error("'labels' as a membership matrix must be numeric, not ",
                describe(labels))
    }
    if (nrow(labels) != n) {
      arg_error("'labels' as a membership matrix must have one row per point (",
                n, "), not ", nrow(labels))
    }
    if (is.null(n_labels)) n_labels <- ncol(labels)
    if (ncol(labels) != n_labels) {
      arg_error("'labels' as a membership matrix must have one column per ",
                "label (", n_labels, "), not ", ncol(labels))
    }
    return(list(members = TRUE, labels = labels, n_labels = n_labels,
                names = label_names(colnames(labels), n_labels), own = NULL))
  }
  if (is.null(labels)) {
    arg_error("'labels' is missing: give one label per point or a membership ",
              "matrix")
  }
  if (is_number(labels) && !is.factor(labels)) {
    frac <- which(is.finite(labels) & labels != round(labels))
    if (length(frac)) {
      arg_error("'labels' must be a factor, character, whole numbers or a ",
                "membership matrix: element ", frac[1], " is ",
                describe(labels[frac[1]]))
    }
  }
  labels <- check_labels(labels, n)
  given <- if (is.factor(labels)) levels(labels)
  codes <- as.integer(labels)
  if (is.null(n_labels)) {
    n_labels <- if (is.factor(labels)) nlevels(labels) else max(c(0L, codes))
  }
  bad <- which(codes < 1L | codes > n_labels)
  if (length(bad)) {
    arg_error("'labels' must lie in 1..n_labels = ", n_labels, ": element ",
              bad[1], " is ", codes[bad[1]])
  }
  names <- label_names(given, n_labels)
  list(members = FALSE, labels = if (is.factor(labels)) labels else codes,
       codes = codes, n_labels = n_labels, names = names,
       own = factor(codes, levels = seq_len(n_labels), labels = names))
}

label_names <- function(given, n_labels) {
  if (length(given) != n_labels) as.character(seq_len(n_labels)) else given
}

# Per-label totals of the default rate: counts, or with weights the sums of
# the weights (of membership times weight for a membership matrix).
label_totals <- function(lab, weights) {
  if (lab$members) {
    if (is.null(weights)) return(colSums(lab$labels))
    return(colSums(lab$labels * weights))
  }
  if (is.null(weights)) return(tabulate(lab$codes, lab$n_labels))
  vapply(split(weights, factor(lab$codes, levels = seq_len(lab$n_labels))),
         sum, numeric(1), USE.NAMES = FALSE)
}

check_area_factor <- function(area_factor, n, n_bins) {
  if (!is_number(area_factor)) {
    arg_error("'area_factor' must be numeric, not ", describe(area_factor))
  }
  if (!is.matrix(area_factor)) {
    if (length(area_factor) != 1L) {
      arg_error("'area_factor' must be one number or a matrix with one row ",
                "per point and one column per bin, not ", describe(area_factor))
    }
    return(as.double(area_factor))
  }
  if (nrow(area_factor) != n || ncol(area_factor) != n_bins) {
    arg_error("'area_factor' must be a ", n, " x ", n_bins, " matrix (points x ",
              "bins), not ", nrow(area_factor), " x ", ncol(area_factor))
  }
  storage.mode(area_factor) <- "double"
  area_factor
}

# The windows of a cohort: NULL, one window for all images, or a list of
# windows named by image id, each checked here so errors name the image.
image_windows <- function(window, image) {
  if (is.null(window)) return(NULL)
  ids <- as.character(unique(image))
  per_image <- is.list(window) && !is.data.frame(window) &&
    !inherits(window, c("owin", "ppp", "sf", "sfc", "sfg")) &&
    !is.null(names(window)) && all(names(window) != "") &&
    !is_single_ring(window) && all(ids %in% names(window))
  if (!per_image) {
    as_window_rings(window)
    return(window)
  }
  for (id in ids) as_window_rings(window[[id]], paste0("window[[\"", id, "\"]]"))
  window[ids]
}

run_curves <- function(x, y, lab, breaks, radii, weights, label_rate,
                       area_factor, transform, complete, include_self) {
  # A 0 x 0 factor stands for 1 everywhere, without the n x bins matrix.
  factor <- if (is.null(area_factor)) matrix(0, 0, 0) else if
    (is.matrix(area_factor)) area_factor else
      matrix(area_factor, length(x), length(breaks) - 1L)
  labels <- if (lab$members) membership_rows(lab$labels) else lab$codes
  localCurvesRequestR(x, y, labels, lab$n_labels, breaks, radii, weights,
                      label_rate, factor,
                      if (complete) "complete" else "used_only", transform,
                      include_self)
}

# Share of each point's disc polygon inside the window, one column per
# radius. A zero radius has no polygon to share; it keeps the factor 1.
edge_factor <- function(x, y, radii, rings, n_segments) {
  factor <- unname(disc_window_share(x, y, radii, rings, n_segments))
  factor[, radii == 0] <- 1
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

# Names of radii and bin edges: six significant digits, each formatted on its
# own so that names are not padded to a common width ("5", not " 5").
radius_names <- function(r) {
  vapply(r, format, character(1), digits = 6)
}
