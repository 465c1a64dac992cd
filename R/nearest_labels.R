#' Label of the nearest labelled point
#'
#' For every query location, the label of the nearest point of a labelled
#' pattern. When several points lie at exactly the same smallest distance, the
#' label most frequent among them wins, and on equal counts the smallest
#' label (the first level, for a factor).
#'
#' @param x,y The labelled points: finite coordinate vectors of the same
#'   length, or, with `y` left out, `x` holding them: a marked spatstat.geom
#'   `ppp`, sf `POINT` data (`sf` or `sfc`), or a data frame with columns `x`
#'   and `y`. With such an `x`, the next two arguments given by position are
#'   `qx` and `qy`, as in `nearest_labels(lansing, qx, qy)`.
#' @param labels One label per point: a factor, character (read as a
#'   factor) or whole numbers. When `x` is a `ppp`, sf object or data frame,
#'   the name of its column holding the labels (`labels = "type"`); left out,
#'   its only other column (for a `ppp`, its marks).
#' @param qx Either the x coordinates of the query locations, or, with `qy`
#'   missing, the query locations themselves: a `ppp`, sf `POINT` data, a
#'   matrix or data frame with columns named `x` and `y` or with exactly two
#'   columns (taken as x, then y), or a list with elements `x` and `y`.
#' @param qy The y coordinates of the query locations.
#' @param image,qimage For a cohort of images: the image id of every point
#'   and of every query location (or, for `image`, the name of a column of
#'   `x`). Each query then looks only at the points of its own image.
#' @param details If `TRUE`, a data frame instead of the labels alone: see
#'   Value.
#' @param coords For a data frame `x`, the names of its two coordinate
#'   columns, e.g. `c("X", "Y")`.
#' @param query_image Deprecated name of `qimage`.
#' @return One label per query location: a factor with the levels of `labels`
#'   if `labels` is a factor or character, otherwise an integer vector. It is
#'   `NA` where there is no point (no labelled points at all) or where a
#'   query coordinate is `NA`. A query with an infinite coordinate is equally
#'   far from every point and gets the most frequent label overall.
#'
#'   With `details = TRUE`, a data frame with one row per query location and
#'   the columns `label` (as above), `distance` (to the nearest point,
#'   `Inf` for a query with an infinite coordinate) and `index` (the number
#'   of the point the label comes from: among the points at the smallest
#'   distance that carry the winning label, the first in the order of `x`).
#'   All three are `NA` where the label is.
#' @examples
#' set.seed(1)
#' cells <- data.frame(x = runif(200), y = runif(200),
#'                     type = factor(sample(c("T", "B", "tumour"), 200, TRUE)))
#' grid <- expand.grid(x = seq(0, 1, 0.25), y = seq(0, 1, 0.25))
#' table(nearest_labels(cells$x, cells$y, cells$type, grid))
#' # the same, with the points as one data frame
#' table(nearest_labels(cells, labels = "type", qx = grid))
#' # which point, and how far
#' head(nearest_labels(cells, grid$x, grid$y, labels = "type", details = TRUE))
#'
#' # Exact ties go to the majority, then to the smallest label.
#' nearest_labels(c(-1, 1, 0), c(0, 0, 1), c(1L, 3L, 3L), 0, 0)
#' nearest_labels(c(-1, 1), c(0, 0), c(3L, 2L), 0, 0)
#' @export
nearest_labels <- function(x, y, labels, qx, qy, image = NULL, qimage = NULL,
                           details = FALSE, coords = NULL, query_image = NULL) {
  if (missing(x)) abort_missing("x", "the points")
  given <- list(y = if (!missing(y)) y, labels = if (!missing(labels)) labels,
                qx = if (!missing(qx)) qx, qy = if (!missing(qy)) qy)
  if (holds_points(x)) given <- queries_by_position(given, sys.call(), sys.function())
  pts <- read_points(x, given$y, coords = coords)
  labels <- per_point_column(given$labels, pts$data, "labels", only = TRUE)
  image <- container_image(image, pts)
  q <- read_points(given$qx, given$qy, names = c("qx", "qy"))
  if (!plain_coordinates(pts$x, pts$y)) check_coordinates(pts$x, pts$y)
  check_coordinates(q$x, q$y, names = c("qx", "qy"), finite = FALSE)
  for (k in 1:2) {
    check_magnitude(list(pts$x, pts$y)[[k]], c("x", "y")[k], "coordinates")
    check_magnitude(list(q$x, q$y)[[k]], c("qx", "qy")[k], "coordinates")
  }
  n <- length(pts$x)
  if (!plain_labels(labels, n)) labels <- check_labels(labels, n)
  details <- check_flag(details, "details")
  # The query images are checked under the name the user gave them.
  qimage_name <- "qimage"
  if (!is.null(query_image)) {
    qimage <- deprecated_arg(qimage, query_image, "qimage", "query_image",
                             is.null(qimage))
    qimage_name <- "query_image"
  }
  image <- check_image(image, n)
  qimage <- check_image(qimage, length(q$x), qimage_name, "qx")
  if (is.null(image) != is.null(qimage)) {
    abort("give both 'image' and '", qimage_name, "', or neither",
          arg = if (is.null(image)) "image" else qimage_name, kind = "missing")
  }
  qx <- as.double(q$x)
  qy <- as.double(q$y)
  if (!is.null(image)) {
    return(nearest_by_image(pts$x, pts$y, labels, image, qx, qy, qimage, details))
  }
  nearest_of_points(pts$x, pts$y, labels, qx, qy, details)
}

# The checked inputs to the routine. A factor goes as it is: the routine
# gives its codes back with its levels and class, so nothing here copies or
# recodes per point.
nearest_of_points <- function(x, y, labels, qx, qy, details = FALSE) {
  found <- nearestPointsR(as.double(x), as.double(y), labels, qx, qy, details)
  if (!details) return(found$label)
  structure(found, class = "data.frame", row.names = c(NA_integer_, -length(qx)))
}

#' Nearest labels of queries, each within its own image
#'
#' @param x,y,labels The labelled points; `labels` a factor or whole numbers.
#' @param image One image id per point.
#' @param qx,qy,qimage The query locations and the image of each.
#' @param details As in [nearest_labels()].
#' @return What [nearest_labels()] gives, `NA` for a query whose image has
#'   no points; with `details`, point indices into the whole pattern.
#' @noRd
nearest_by_image <- function(x, y, labels, image, qx, qy, qimage, details) {
  if (is.character(labels)) labels <- factor(labels)
  groups <- image_groups(image)
  if (length(qimage) != length(qx)) {
    abort("'qimage' must have one value per query (", length(qx),
          "), not ", length(qimage), arg = "qimage", kind = "shape")
  }
  # Queries of images without points fall out of the split and stay NA.
  asked <- split(seq_along(qx), factor(as.character(qimage), names(groups)))
  used <- which(lengths(asked) > 0L)
  parts <- cohort_map(function(j) {
    at <- groups[[used[j]]]
    q <- asked[[used[j]]]
    list(x = x[at], y = y[at], labels = labels[at], qx = qx[q], qy = qy[q])
  }, nearest_of_image, details = details, ids = names(groups)[used])
  found <- nearest_of_points(numeric(0), numeric(0), labels[0], qx, qy, details)
  for (k in seq_along(used)) {
    rows <- asked[[used[k]]]
    part <- parts[[k]]
    if (!details) {
      found[rows] <- part
      next
    }
    found$label[rows] <- part$label
    found$distance[rows] <- part$distance
    found$index[rows] <- groups[[used[k]]][part$index]
  }
  found
}

nearest_of_image <- function(task, details) {
  nearest_of_points(task$x, task$y, task$labels, task$qx, task$qy, details)
}

# spatstat style: with the points in one object, the arguments that follow
# it by position are the query locations, whichever formals R filled with
# them. `given` holds y, labels, qx and qy as passed (NULL when left out).
queries_by_position <- function(given, call, fun) {
  slots <- setdiff(positional_formals(call, fun), "x")
  if (!"y" %in% slots) return(given)
  if (length(slots) > 2L || !all(slots %in% names(given))) {
    abort("after a ppp, sf object or data frame 'x', give at most two ",
          "more arguments by position: 'qx' and 'qy'", arg = "qx",
          kind = "conflict")
  }
  to <- c("qx", "qy")[seq_along(slots)]
  named <- setdiff(names(given)[!vapply(given, is.null, logical(1))], slots)
  if (any(to %in% named)) {
    abort("the query locations are given twice: after a ppp, sf object or ",
          "data frame 'x', the next arguments by position are 'qx' and 'qy'",
          arg = "qx", kind = "conflict")
  }
  shifted <- given
  shifted[slots] <- list(NULL)
  shifted[to] <- given[slots]
  shifted
}

# The formals of fun that call fills by position, in order, matching names
# as R does (exactly, then by unique prefix).
positional_formals <- function(call, fun) {
  formal_names <- names(formals(fun))
  supplied <- names(as.list(call))[-1]
  if (is.null(supplied)) supplied <- rep("", length(call) - 1L)
  by_name <- formal_names[pmatch(supplied[supplied != ""], formal_names,
                                 duplicates.ok = TRUE)]
  free <- setdiff(formal_names, by_name)
  free[seq_len(sum(supplied == ""))]
}

# The full checks name the first offending element, at the price of vectors
# as long as the input; valid input passes these first, at the price of a
# few numbers.
plain_coordinates <- function(x, y) {
  is_number(x) && is_number(y) && length(x) == length(y) &&
    (!length(x) || all(is.finite(c(min(x), max(x), min(y), max(y)))))
}

plain_labels <- function(labels, n) {
  # anyNA() of a factor goes through is.na(); of its codes it does not.
  (is.factor(labels) || (is.integer(labels) && is.null(attributes(labels)))) &&
    length(labels) == n && !anyNA(unclass(labels))
}
