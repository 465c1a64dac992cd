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
#' coordinates. Points may therefore lie outside the hull by up to the
#' rounding, half a unit of the fourth decimal; they can also be left
#' outside the ring in rare arrangements, and collinear points on the convex
#' hull may or may not become vertices. When the rounding merges distinct
#' points or moves any point by more than 1e-6 of the pattern's extent,
#' `concave_hull()` warns: rescale the coordinates (to microns, say) for a
#' faithful hull.
#'
#' @param x,y Point coordinates, numeric vectors of the same length with no
#'   missing or infinite values. With `y` missing, `x` may hold both: a
#'   spatstat.geom `ppp`, sf `POINT` data (`sf` or `sfc`), a matrix or data
#'   frame with columns named `x` and `y` or with exactly two columns (taken
#'   as x, then y), or a list with elements `x` and `y`.
#' @param concavity The concavity ratio: the larger, the fewer and shallower
#'   the dents; `Inf` gives the convex hull. Zero, a negative number or `NA`
#'   set no bound at all (the deepest hull, and a slow one: every point is
#'   tried for every edge).
#' @param min_edge_length Edges shorter than this are never dug into; `NA`
#'   counts as 0 and only the magnitude of a negative value matters.
#' @param sf If `TRUE`, return the hull as an sf `POLYGON` geometry (an
#'   `sfc` of length one) instead of a matrix; needs the sf package.
#' @param image For a cohort of images: the image id of every point (or, when
#'   `x` is a `ppp`, sf object or data frame, the name of its column holding
#'   them). Each image gets its own hull.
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
#' ring <- concave_hull(data.frame(x = runif(500, 0, 1000),
#'                                 y = runif(500, 0, 1000)))
#' nrow(ring)
#' @export
concave_hull <- function(x, y, concavity = 2, min_edge_length = 0, sf = FALSE,
                         image = NULL) {
  pts <- read_points(x, if (!missing(y)) y)
  image <- per_point_column(image, pts$data, "image")
  check_coordinates(pts$x, pts$y, finite = FALSE)
  concavity <- check_number(concavity, "concavity", allow_na = TRUE)
  min_edge_length <- check_number(min_edge_length, "min_edge_length",
                                  allow_na = TRUE)
  sf <- check_flag(sf, "sf")
  if (sf && !requireNamespace("sf", quietly = TRUE)) {
    stop("concave_hull(sf = TRUE) needs the sf package; ",
         "install it or use sf = FALSE for a matrix")
  }
  x <- as.double(pts$x)
  y <- as.double(pts$y)
  image <- check_image(image, length(x))
  if (!is.null(image)) {
    return(concave_hull_by_image(x, y, image, concavity, min_edge_length, sf))
  }
  warn_rounding(x, y)
  ring <- concaveHullR(x, y, concavity, min_edge_length)
  colnames(ring) <- c("x", "y")
  if (sf) {
    return(sf::st_sfc(sf::st_polygon(list(ring))))
  }
  ring
}

# The hull sees the coordinates rounded to 4 decimals; say so when that
# merges distinct points or moves one by more than 1e-6 of the extent.
warn_rounding <- function(x, y) {
  if (!length(x) || !all(is.finite(x) & is.finite(y))) return(invisible())
  rx <- round(x, 4)
  ry <- round(y, 4)
  moved <- max(abs(rx - x), abs(ry - y))
  if (moved == 0) return(invisible())
  extent <- max(diff(range(x)), diff(range(y)))
  before <- count_distinct(x, y)
  after <- count_distinct(rx, ry)
  if (after < before || moved > 1e-6 * extent) {
    warning("concave_hull() rounds coordinates to 4 decimals: ",
            if (after < before) paste0("only ", after, " of ", before,
                                       " distinct points stay distinct, "),
            "points move by up to ", format(moved, digits = 3),
            if (extent > 0) paste0(" (", format(moved / extent, digits = 3),
                                   " of the pattern's extent)"),
            "; rescale the coordinates for a faithful hull", call. = FALSE)
  }
  invisible()
}

count_distinct <- function(x, y) {
  o <- order(x, y)
  x <- x[o]
  y <- y[o]
  n <- length(x)
  1L + sum(x[-1] != x[-n] | y[-1] != y[-n])
}
