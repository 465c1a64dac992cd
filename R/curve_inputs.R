# The inputs of the curve functions, read and checked once. The user
# functions read their points with read_curve_points(), their other
# arguments with read_curve_params() and the window with
# finish_curve_points(); the workers below them take these checked forms
# and check nothing again.

# The points of a call of a curve function and the argument that follows
# them, left out as NULL: with the points in `x`, spatstat's habit puts that
# argument second, in `y`. Returns list(pts = <read_curve_points()>,
# second = <that argument>).
read_call_points <- function(x, y, labels, second, second_name, weights,
                             image, coords, n_labels, strata = NULL,
                             scale_free = FALSE) {
  if (holds_points(x) && !is.null(y)) {
    second <- shifted_argument(y, is.null(second), second_name)
    y <- NULL
  }
  list(pts = read_curve_points(x, y, labels, weights, image, coords, n_labels,
                               strata, scale_free),
       second = second)
}

#' Points, labels, weights and images of a curve function
#'
#' @param strata For relabel_test(): its `strata`, which may name a column
#'   of `x` like the other per-point arguments.
#' @return A list: `x`, `y` (unnamed doubles), `names` (the point ids),
#'   `lab` (a label record, see `curve_labels()`), `weights` (`NULL` or
#'   doubles), `image` (`NULL` or the ids as given), `window` (the window
#'   the input carries, unread), `crs` and `strata` (as given, unchecked),
#'   and for the image table: `data` (the points' table), `image_data` (the
#'   container's image-level table) and `used` (the columns the arguments
#'   named).
#' @noRd
read_curve_points <- function(x, y, labels, weights, image, coords,
                              n_labels = NULL, strata = NULL,
                              scale_free = FALSE) {
  raw <- read_points(x, y, coords = coords)
  used <- column_names(list(labels, weights, image, strata), raw$data)
  labels <- per_point_column(labels, raw$data, "labels", only = TRUE)
  if (is.null(used) && !is.null(raw$data) && ncol(raw$data) == 1L) {
    used <- base::names(raw$data)
  }
  weights <- per_point_column(weights, raw$data, "weights")
  image <- container_image(image, raw)
  strata <- per_point_column(strata, raw$data, "strata")
  check_coordinates(raw$x, raw$y)
  check_magnitude(raw$x, "x", "coordinates")
  check_magnitude(raw$y, "y", "coordinates")
  n <- length(raw$x)
  if (!is.null(weights)) {
    if (!is_number(weights)) {
      abort("'weights' must be numeric, not ", describe(weights),
            arg = "weights", kind = "type")
    }
    check_length(weights, n, "weights")
    check_finite_nonnegative(weights, "weights")
    weights <- as.double(weights)
  }
  lab <- curve_labels(labels, n, n_labels)
  # A caller whose result does not depend on their scale rescales them
  # first, and checks what it keeps.
  if (!scale_free) check_factor_scales(weights, lab)
  list(x = as.double(unname(raw$x)), y = as.double(unname(raw$y)),
       names = if (!is.null(raw$ids)) as.character(raw$ids) else names(raw$x),
       lab = lab,
       weights = weights, image = check_image(image, n), window = raw$window,
       crs = raw$crs, strata = strata, data = raw$data,
       image_data = raw$images, used = used)
}

check_factor_scales <- function(weights, lab) {
  if (!is.null(weights)) check_factor_range(weights, "weights")
  if (lab$members) check_factor_range(lab$matrix, "labels", "memberships")
}

# The columns of the points' table that per-point arguments name.
column_names <- function(values, data) {
  if (is.null(data)) return(NULL)
  named <- vapply(values, function(v) {
    if (is.character(v) && length(v) == 1L && v %in% base::names(data)) v else
      NA_character_
  }, character(1))
  named <- named[!is.na(named)]
  if (length(named)) named
}

# The image of every point: from the container when it holds one pattern
# per image, else as `image` gives it.
container_image <- function(image, raw) {
  if (is.null(raw$image)) return(per_point_column(image, raw$data, "image"))
  if (!is.null(image)) {
    abort("'x' holds one pattern per image already: leave out 'image'",
          arg = "image", kind = "conflict")
  }
  raw$image
}

#' The other arguments of a curve function, checked against the points
#'
#' @return A list of `breaks`, `radii`, `n_bins`, `label_rate` (`NULL` or
#'   one per label), `area` (`NULL` or one positive number), `area_factor`
#'   (`NULL`, one number or a points x bins matrix), `edge_correction`,
#'   `n_segments`, `transform`, `complete`, `include_self`.
#' @noRd
read_curve_params <- function(pts, breaks, label_rate, area, radii,
                              area_factor, edge_correction, n_segments,
                              transform, complete, include_self) {
  n <- length(pts$x)
  complete <- check_flag(complete, "complete")
  if (!complete && transform %in% c("L_minus_r", "count")) {
    abort("transform = \"", transform, "\" needs complete = TRUE",
          arg = "transform", kind = "conflict")
  }
  breaks <- check_breaks(breaks)
  n_bins <- length(breaks) - 1L
  radii <- if (is.null(radii)) breaks[-1] else
    check_magnitude(check_nonnegative(radii, "radii", n_bins, "one per bin"),
                    "radii", "distances")
  if (!is.null(label_rate)) {
    label_rate <- check_nonnegative(label_rate, "label_rate", pts$lab$n_labels,
                                    "one per label")
  }
  if (!is.null(area)) area <- check_positive_number(area, "area")
  edge_correction <- check_flag(edge_correction, "edge_correction")
  if (!is.null(area_factor)) {
    if (edge_correction) {
      abort("give either 'area_factor' or edge_correction = TRUE, not both",
            arg = "area_factor", kind = "conflict")
    }
    area_factor <- check_area_factor(area_factor, n, n_bins)
  }
  list(breaks = breaks, radii = radii, n_bins = n_bins,
       label_rate = label_rate, area = area, area_factor = area_factor,
       edge_correction = edge_correction,
       n_segments = check_n_segments(n_segments), transform = transform,
       complete = complete, include_self = check_flag(include_self, "include_self"))
}

check_area_factor <- function(area_factor, n, n_bins) {
  if (!is_number(area_factor)) {
    abort("'area_factor' must be numeric, not ", describe(area_factor),
          arg = "area_factor", kind = "type")
  }
  if (!is.matrix(area_factor)) {
    if (length(area_factor) != 1L) {
      abort("'area_factor' must be one number or a matrix with one row ",
            "per point and one column per bin, not ", describe(area_factor),
            arg = "area_factor", kind = "shape")
    }
  } else if (nrow(area_factor) != n || ncol(area_factor) != n_bins) {
    abort("'area_factor' must be a ", n, " x ", n_bins, " matrix (points x ",
          "bins), not ", nrow(area_factor), " x ", ncol(area_factor),
          arg = "area_factor", kind = "shape")
  }
  check_finite_nonnegative(area_factor, "area_factor")
  storage.mode(area_factor) <- "double"
  area_factor
}

#' The window of the points, read once, and the cohort's groups
#'
#' Adds to `pts`: `window` (`NULL` or a `tw_window`, without images),
#' `ids` and `groups` (with images: the image ids in their order and the
#' points of each), `windows` (with images: `NULL` or one `tw_window` per
#' id) and `images` (with images: the image table); drops `data`.
#' With `keep_empty`, the images of a list of patterns keep their places
#' also when they have no points (their groups empty).
#' @noRd
finish_curve_points <- function(pts, params, window, keep_empty = FALSE) {
  if (params$edge_correction && is.null(window)) {
    abort("'edge_correction' needs a 'window'", arg = "edge_correction",
          kind = "missing")
  }
  if (is.null(params$label_rate) && is.null(params$area) && is.null(window)) {
    abort("the default 'label_rate' needs the window's size: ",
          "give 'label_rate', 'area' or 'window'", arg = "label_rate",
          kind = "missing")
  }
  check_window_crs(pts$crs, window)
  if (is.null(pts$image)) {
    pts$window <- if (!is.null(window)) check_window_area(read_window(window))
    pts$data <- NULL
    return(pts)
  }
  pts$groups <- image_groups(pts$image)
  if (keep_empty && !is.null(pts$image_data)) {
    pts$groups <- with_empty_images(pts$groups, pts$image_data$image)
  }
  pts$ids <- names(pts$groups)
  pts$windows <- read_image_windows(window, pts$ids)
  # Each image's first image of the same window, kept beside the windows so
  # that the windows results store are the plain list.
  pts$window_first <- attr(pts$windows, "first")
  attr(pts$windows, "first") <- NULL
  # Once per window, at its first image.
  for (k in unique(pts$window_first)) {
    check_window_area(pts$windows[[k]], image_window_name(pts$windows, k))
  }
  pts$window <- NULL
  pts$images <- image_table(pts$ids, pts$groups, pts$data, pts$image_data,
                            pts$used)
  pts$data <- NULL
  pts
}

image_window_name <- function(windows, k) {
  if (is.null(names(windows))) "window" else
    paste0("window[[\"", names(windows)[k], "\"]]")
}

# The groups of every one of `ids` (their order), those without points
# empty.
with_empty_images <- function(groups, ids) {
  if (all(ids %in% names(groups))) return(groups)
  out <- stats::setNames(rep(list(integer(0)), length(ids)), ids)
  out[names(groups)] <- groups
  out
}

# The points of each image, by image id in the order of the ids (the levels
# of a factor, sorted values otherwise); ids without points are dropped.
image_groups <- function(image) {
  groups <- image_runs(image)
  if (!is.null(groups)) return(groups)
  ids <- if (is.factor(image)) droplevels(image) else factor(image)
  split(seq_along(image), ids)
}

# The same groups when each image's points follow each other (the usual
# order): ranges, ordered by the ids of the runs as all points would order
# them, without a factor of every point. NULL when an id comes in two runs.
image_runs <- function(image) {
  n <- length(image)
  if (n < 2L || !(is.atomic(image) && typeof(image) %in%
                  c("integer", "double", "character", "logical"))) {
    return(NULL)
  }
  starts <- imageRunsR(image)
  ends <- c(starts[-1L] - 1L, n)
  first <- image[starts]
  if (anyDuplicated(first)) return(NULL)
  ids <- if (is.factor(first)) droplevels(first) else factor(first)
  groups <- vector("list", length(starts))
  groups[as.integer(ids)] <- Map(seq.int, starts, ends)
  names(groups) <- levels(ids)
  groups
}
