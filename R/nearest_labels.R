#' Label of the nearest labelled point
#'
#' For every query location, the label of the nearest point of a labelled
#' pattern. When several points lie at exactly the same smallest distance, the
#' label most frequent among them wins, and on equal counts the smallest
#' label (the first level, for a factor).
#'
#' @param x,y Coordinates of the labelled points (finite numbers).
#' @param labels One label per point: a factor, or whole numbers of at least 1.
#' @param qx Either the x coordinates of the query locations, or, with `qy`
#'   missing, the query locations themselves: a matrix or data frame with
#'   columns named `x` and `y` or with exactly two columns (taken as x, then
#'   y), or a list with elements `x` and `y` (such as a point pattern object).
#' @param qy The y coordinates of the query locations.
#' @return One label per query location: a factor with the levels of `labels`
#'   if `labels` is a factor, otherwise an integer vector. It is `NA` where
#'   there is no point (no labelled points at all) or where a query
#'   coordinate is `NA`. A query with an infinite coordinate is equally far
#'   from every point and gets the most frequent label overall.
#' @examples
#' set.seed(1)
#' cells <- data.frame(x = runif(200), y = runif(200),
#'                     type = factor(sample(c("T", "B", "tumour"), 200, TRUE)))
#' grid <- expand.grid(x = seq(0, 1, 0.25), y = seq(0, 1, 0.25))
#' table(nearest_labels(cells$x, cells$y, cells$type, grid))
#'
#' # Exact ties go to the majority, then to the smallest label.
#' nearest_labels(c(-1, 1, 0), c(0, 0, 1), c(1L, 3L, 3L), 0, 0)
#' nearest_labels(c(-1, 1), c(0, 0), c(3L, 2L), 0, 0)
#' @export
nearest_labels <- function(x, y, labels, qx, qy) {
  if (missing(qy)) {
    q <- xy_columns(qx, "qx", "qy")
    qx <- q$x
    qy <- q$y
  }
  if (is.factor(labels)) {
    found <- nearestLabelsR(x, y, as.integer(labels), qx, qy)
    return(structure(found, levels = levels(labels), class = class(labels)))
  }
  # The routine would truncate a fractional label silently.
  if (is.numeric(labels) && any(labels != trunc(labels), na.rm = TRUE)) {
    stop("'labels' must be a factor or whole numbers")
  }
  nearestLabelsR(x, y, labels, qx, qy)
}
