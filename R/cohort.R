# Cohorts: the user functions take `image =` (one id per point) and hand the
# checked inputs here. Each image is its own pattern, computed by the same
# single-image call a user would make, so the values cannot depend on where
# the images run. future::plan() decides that; progressr reports one step per
# image. Without future.apply the images run in turn.

#' Local curves of every image of a cohort, as one result
#'
#' @param x,y,labels,weights The checked inputs of [local_curves()]; `labels`
#'   a factor, whole numbers or a membership matrix with one row per point.
#' @param image One image id per point.
#' @param window `NULL`, one window for all images, or a list of windows
#'   named by image id.
#' @param args A named list of the other arguments of [local_curves()].
#' @return A `"local_curves"` object with the points in input order and the
#'   image of each point.
#' @noRd
local_curves_by_image <- function(x, y, labels, weights, image, window, args) {
  n <- length(x)
  groups <- cohort_groups(image, n)
  members <- is.matrix(labels)
  # The label set is the cohort's, not each image's.
  if (!members && !is.factor(labels) && is.null(args$n_labels)) {
    args$n_labels <- if (any(!is.na(labels))) max(labels, na.rm = TRUE) else 0L
  }
  windows <- cohort_windows(window, names(groups))
  factor_rows <- is.matrix(args$area_factor)
  if (!length(groups)) return(cohort_empty_curves(x, y, labels, weights, image, args))
  tasks <- lapply(seq_along(groups), function(k) {
    at <- groups[[k]]
    list(x = x[at], y = y[at],
         labels = if (members) labels[at, , drop = FALSE] else labels[at],
         weights = if (!is.null(weights)) weights[at],
         window = windows[[k]],
         area_factor = if (factor_rows) args$area_factor[at, , drop = FALSE])
  })
  if (factor_rows) args$area_factor <- NULL
  parts <- cohort_map(tasks, curves_of_image, args = args)
  cohort_combine_curves(parts, groups, x, y, labels, image, args)
}

curves_of_image <- function(task, args) {
  if (is.null(task$area_factor)) task$area_factor <- NULL
  call <- c(task, args[setdiff(names(args), names(task))])
  do.call(local_curves, call)
}

# With no points there is no image to run; the result is the empty array of
# a call without windows (rates and factors play no part without points).
cohort_empty_curves <- function(x, y, labels, weights, image, args) {
  args$area_factor <- NULL
  args$edge_correction <- FALSE
  if (is.null(args$label_rate) && is.null(args$area)) args$area <- 1
  part <- do.call(local_curves, c(list(x = x, y = y, labels = labels,
                                       weights = weights), args))
  cohort_combine_curves(list(part), list(integer(0)), x, y, labels, image, args)
}

cohort_combine_curves <- function(parts, groups, x, y, labels, image, args) {
  n <- length(x)
  first <- parts[[1]]
  d <- dim(first$value)
  value <- array(NA_real_, c(n, d[2], d[3]),
                 list(names(x), dimnames(first$value)[[2]],
                      dimnames(first$value)[[3]]))
  cell <- logical(n)
  names(cell) <- names(x)
  bin <- first$bin
  type <- first$type
  for (k in seq_along(parts)) {
    at <- groups[[k]]
    value[at, , ] <- parts[[k]]$value
    cell[at] <- parts[[k]]$cell
    bin <- bin | parts[[k]]$bin
    type <- type | parts[[k]]$type
  }
  own_label <- if (!is.null(first$own_label)) {
    # By codes: assigning into a factor matches levels on every call.
    own <- rep(NA_integer_, n)
    for (k in seq_along(parts)) {
      own[groups[[k]]] <- as.integer(parts[[k]]$own_label)
    }
    structure(own, levels = levels(first$own_label),
              class = class(first$own_label))
  } else if (is.factor(labels)) {
    labels
  } else if (!is.matrix(labels)) {
    factor(labels, seq_len(d[2]), dimnames(first$value)[[2]])
  }
  new_local_curves(
    list(value = value, cell = cell, bin = bin, type = type), own_label,
    breaks = args$breaks,
    radii = cohort_first(first$r, args$radii, args$breaks[-1]),
    transform = cohort_first(first$transform, args$transform, "sqrt_difference"),
    complete = cohort_first(first$complete, args$complete, FALSE),
    image = image, x = unname(x), y = unname(y))
}

cohort_first <- function(...) {
  for (v in list(...)) if (!is.null(v)) return(v)
  NULL
}

#' Nearest labels of queries, each within its own image
#'
#' @param x,y,labels The labelled points; `labels` a factor or whole numbers.
#' @param image One image id per point.
#' @param qx,qy,query_image The query locations and the image of each.
#' @return One label per query, as [nearest_labels()] gives it; `NA` for a
#'   query whose image has no points.
#' @noRd
nearest_labels_by_image <- function(x, y, labels, image, qx, qy, query_image) {
  if (is.character(labels)) labels <- factor(labels)
  groups <- cohort_groups(image, length(x))
  if (length(query_image) != length(qx)) {
    stop("'query_image' must have one value per query (", length(qx),
         "), not ", length(query_image))
  }
  # Queries of images without points fall out of the split and stay NA.
  asked <- split(seq_along(qx), factor(as.character(query_image), names(groups)))
  used <- which(lengths(asked) > 0L)
  tasks <- lapply(used, function(k) {
    at <- groups[[k]]
    q <- asked[[k]]
    list(x = x[at], y = y[at], labels = labels[at], qx = qx[q], qy = qy[q])
  })
  parts <- cohort_map(tasks, nearest_of_image)
  template <- if (is.factor(labels)) labels[0] else integer(0)
  found <- template[rep(NA_integer_, length(qx))]
  for (k in seq_along(used)) found[asked[[used[k]]]] <- parts[[k]]
  found
}

nearest_of_image <- function(task) {
  nearest_labels(task$x, task$y, task$labels, task$qx, task$qy)
}

#' Concave hull of every image
#'
#' @param x,y Point coordinates.
#' @param image One image id per point.
#' @param concavity,min_edge_length As in [concave_hull()].
#' @param sf If `TRUE`, an `sfc` with one polygon per image.
#' @return A list of hull matrices named by image id (in the order of the
#'   image ids), or with `sf = TRUE` an `sfc` of one polygon per image with
#'   those names.
#' @noRd
concave_hull_by_image <- function(x, y, image, concavity, min_edge_length,
                                  sf = FALSE) {
  if (isTRUE(sf) && !requireNamespace("sf", quietly = TRUE)) {
    stop("concave_hull(sf = TRUE) needs the sf package; ",
         "install it or use sf = FALSE for matrices")
  }
  groups <- cohort_groups(image, length(x))
  tasks <- lapply(groups, function(at) list(x = x[at], y = y[at]))
  hulls <- cohort_map(tasks, hull_of_image, concavity = concavity,
                      min_edge_length = min_edge_length)
  names(hulls) <- names(groups)
  if (!isTRUE(sf)) return(hulls)
  polygons <- sf::st_sfc(lapply(hulls, function(h) sf::st_polygon(list(h))))
  names(polygons) <- names(groups)
  polygons
}

hull_of_image <- function(task, concavity, min_edge_length) {
  concave_hull(task$x, task$y, concavity = concavity,
               min_edge_length = min_edge_length)
}

# The points of each image, by image id in the order of the ids (the levels
# of a factor, sorted values otherwise); ids without points are dropped.
cohort_groups <- function(image, n) {
  if (length(image) != n) {
    stop("'image' must have one id per point (", n, "), not ", length(image))
  }
  if (anyNA(image)) {
    stop("'image' must not be NA: element ", which(is.na(image))[1], " is")
  }
  ids <- if (is.factor(image)) droplevels(image) else factor(image)
  split(seq_len(n), ids)
}

# One window per image: NULL, a window shared by all images, or a list named
# by image id. A named list counts as per-image windows once one of its names
# is an image id; then every image needs one.
cohort_windows <- function(window, ids) {
  per_image <- is.list(window) && !is.null(names(window)) &&
    !inherits(window, c("owin", "ppp", "sf", "sfc", "sfg")) &&
    !(is.atomic(window[["x"]]) && !is.null(window[["x"]])) &&
    any(ids %in% names(window))
  if (!per_image) return(rep(list(window), length(ids)))
  missing <- setdiff(ids, names(window))
  if (length(missing)) {
    stop("'window' names windows by image but has none for image ",
         paste0("'", missing, "'", collapse = ", "))
  }
  unname(window[ids])
}

# Runs fun(task, ...) for every task under the user's future plan, one
# progress step per task. The step function is built in a frame of its own:
# a closure carries its environment to the workers, and this one must not
# carry the whole cohort.
cohort_map <- function(tasks, fun, ...) {
  progress <- if (length(tasks) && requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = length(tasks))
  }
  step <- cohort_step(fun, progress)
  if (requireNamespace("future.apply", quietly = TRUE)) {
    # No seed: nothing here draws random numbers. The routines' Rcpp wrappers
    # do seed R's generator in a fresh worker, which future would otherwise
    # report as random-number use.
    future.apply::future_lapply(tasks, step, ..., future.seed = NULL,
                                future.packages = "tarnWeave")
  } else {
    lapply(tasks, step, ...)
  }
}

cohort_step <- function(fun, progress) {
  force(fun)
  force(progress)
  function(task, ...) {
    out <- fun(task, ...)
    if (!is.null(progress)) progress()
    out
  }
}
