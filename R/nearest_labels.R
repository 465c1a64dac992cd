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
#'   and `y`.
#' @param labels One label per point: a factor, character (read as a
#'   factor) or whole numbers. When `x` is a `ppp`, sf object or data frame,
#'   the name of its column holding the labels (`labels = "type"`); left out,
#'   its only other column (for a `ppp`, its marks).
#' @param qx Either the x coordinates of the query locations, or, with `qy`
#'   missing, the query locations themselves: a `ppp`, sf `POINT` data, a
#'   matrix or data frame with columns named `x` and `y` or with exactly two
#'   columns (taken as x, then y), or a list with elements `x` and `y`.
#' @param qy The y coordinates of the query locations.
#' @param image,query_image For a cohort of images: the image id of every
#'   point and of every query location (or, for `image`, the name of a
#'   column of `x`). Each query then looks only at the points of its own
#'   image.
#' @return One label per query location: a factor with the levels of `labels`
#'   if `labels` is a factor or character, otherwise an integer vector. It is
#'   `NA` where there is no point (no labelled points at all) or where a
#'   query coordinate is `NA`. A query with an infinite coordinate is equally
#'   far from every point and gets the most frequent label overall.
#' @examples
#' set.seed(1)
#' cells <- data.frame(x = runif(200), y = runif(200),
#'                     type = factor(sample(c("T", "B", "tumour"), 200, TRUE)))
#' grid <- expand.grid(x = seq(0, 1, 0.25), y = seq(0, 1, 0.25))
#' table(nearest_labels(cells$x, cells$y, cells$type, grid))
#' # the same, with the points as one data frame
#' table(nearest_labels(cells, labels = "type", qx = grid))
#'
#' # Exact ties go to the majority, then to the smallest label.
#' nearest_labels(c(-1, 1, 0), c(0, 0, 1), c(1L, 3L, 3L), 0, 0)
#' nearest_labels(c(-1, 1), c(0, 0), c(3L, 2L), 0, 0)
#' @export
nearest_labels <- function(x, y, labels, qx, qy, image = NULL,
                           query_image = NULL) {
  pts <- read_points(x, if (!missing(y)) y)
  labels <- per_point_column(if (!missing(labels)) labels, pts$data, "labels",
                             only = TRUE)
  image <- per_point_column(image, pts$data, "image")
  q <- read_points(qx, if (!missing(qy)) qy, names = c("qx", "qy"))
  check_coordinates(pts$x, pts$y)
  check_coordinates(q$x, q$y, names = c("qx", "qy"), finite = FALSE)
  n <- length(pts$x)
  labels <- check_labels(labels, n)
  image <- check_image(image, n)
  query_image <- check_image(query_image, length(q$x), "query_image", "qx")
  if (is.null(image) != is.null(query_image)) {
    arg_error("give both 'image' and 'query_image', or neither")
  }
  qx <- as.double(q$x)
  qy <- as.double(q$y)
  if (!is.null(image)) {
    return(nearest_labels_by_image(pts$x, pts$y, labels, image, qx, qy,
                                   query_image))
  }
  # Dense codes, in the labels' order, so that the routine's tables follow
  # the number of distinct labels, not the largest one, and its tie rule
  # (smallest code) is still the smallest label.
  values <- if (is.factor(labels)) as.integer(labels) else labels
  distinct <- sort(unique(values))
  found <- nearestLabelsR(as.double(pts$x), as.double(pts$y),
                          match(values, distinct), qx, qy)
  found <- distinct[found]
  if (is.factor(labels)) {
    return(structure(found, levels = levels(labels), class = class(labels)))
  }
  found
}
