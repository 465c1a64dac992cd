#' Concave hull of a point set
#'
#' A closed ring through some of the points that follows the point set
#' inward where the convex hull would span long empty stretches. The hull
#' starts from the convex hull and digs edges in one point at a time: an edge
#' takes the nearest point that is strictly nearer to it than to the two
#' neighbouring edges, provided the two new edges cross no edge of the ring
#' and the point's squared distance to the nearer end of the edge is at most
#' the edge's squared length divided by `concavity^2`. The result is
#' reproducible to the bit across platforms and builds.
#'
#' Coordinates are rounded to 4 decimal places (as a JSON writer printing at
#' most 4 decimals would write them) and both parameters to 15 significant
#' digits before the hull is computed; the hull consists of the rounded
#' coordinates. Points can be left outside the ring in rare arrangements, and
#' collinear points on the convex hull may or may not become vertices.
#'
#' @param x,y Point coordinates, numeric vectors of the same length with no
#'   missing or infinite values. With `y` missing, `x` may hold both: a
#'   matrix or data frame with columns named `x` and `y` or with exactly two
#'   columns (taken as x, then y), or a list with elements `x` and `y`.
#' @param concavity The concavity ratio: the larger, the fewer and shallower
#'   the dents; `Inf` gives the convex hull. Zero, a negative number or `NA`
#'   set no bound at all (the deepest hull, and a slow one: every point is
#'   tried for every edge).
#' @param min_edge_length Edges shorter than this are never dug into; `NA`
#'   counts as 0 and only the magnitude of a negative value matters.
#' @param sf If `TRUE`, return the hull as an sf `POLYGON` geometry (an
#'   `sfc` of length one) instead of a matrix; needs the sf package.
#' @return A numeric matrix with columns `x` and `y`, one row per ring
#'   vertex in ring order, clockwise (with the y axis pointing up), the first
#'   row repeated as the last. With `sf = TRUE`, an `sfc` holding one
#'   `POLYGON` with that ring.
#' @examples
#' square <- c(0, 1, 1, 0)
#' concave_hull(square, c(0, 0, 1, 1))
#'
#' # A point near the top edge dents the hull only when the ratio allows it.
#' px <- c(square, 0.5)
#' py <- c(0, 0, 1, 1, 0.9)
#' concave_hull(px, py, concavity = 2)
#' concave_hull(px, py, concavity = 1)
#'
#' set.seed(1)
#' ring <- concave_hull(data.frame(x = runif(500), y = runif(500)))
#' nrow(ring)
#' @export
concave_hull <- function(x, y, concavity = 2, min_edge_length = 0, sf = FALSE) {
  if (missing(y)) {
    xy <- xy_columns(x, "x", "y")
    x <- xy$x
    y <- xy$y
  }
  if (isTRUE(sf) && !requireNamespace("sf", quietly = TRUE)) {
    stop("concave_hull(sf = TRUE) needs the sf package; ",
         "install it or use sf = FALSE for a matrix")
  }
  ring <- concaveHullR(x, y, concavity, min_edge_length)
  colnames(ring) <- c("x", "y")
  if (isTRUE(sf)) {
    return(sf::st_sfc(sf::st_polygon(list(ring))))
  }
  ring
}
