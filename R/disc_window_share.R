#' Share of each point's disc polygon inside the window, at several radii
#'
#' For every point and radius, the area of the window inside the point's
#' disc polygon divided by the polygon's own area: the edge-correction
#' factor of [local_curves()]. The disc polygon is the one of
#' [disc_window_area()], the regular polygon of `n_segments` vertices
#' inscribed in the circle of radius `r`, first vertex on the positive x
#' axis; the shares agree with `disc_window_area(x, y, r, window, n_segments)`
#' over that polygon's area, `n_segments / 2 * r^2 * sin(2 * pi / n_segments)`,
#' to about `1e-12` (for radii tiny next to the coordinates, to about
#' `1e-14 * max(abs(coordinates)) / r`).
#'
#' All radii are served by one pass over the points, and only window edges
#' near a point cost anything for it: a point whose disc polygon meets no
#' edge gets exactly 1 inside the window and 0 outside it. Where rings
#' overlap, the share counts the overlap as often as it is covered, as
#' [disc_window_area()] does.
#'
#' @inheritParams disc_window_area
#' @param r Disc radii: finite, non-negative numbers, in any order.
#' @return A double matrix with one row per point and one column per radius,
#'   named by `format(r, digits = 6)`. Rows of points with a missing or
#'   infinite coordinate are `NA`; a column for a radius of 0, where the polygon
#'   has no area, is `NaN`.
#' @seealso [disc_window_area()] for the areas themselves.
#' @export
#' @examples
#' square <- list(x = c(0, 10, 10, 0), y = c(0, 0, 10, 10))
#' # centre, edge and corner of the square: all, half and a quarter
#' disc_window_share(c(5, 0, 0), c(5, 5, 0), r = c(1, 2), window = square,
#'                   n_segments = 64)
#'
#' # a square hole, listed clockwise
#' hole <- list(x = c(4, 4, 6, 6), y = c(4, 6, 6, 4))
#' disc_window_share(c(5, 2), c(5, 5), r = c(0.5, 1.5, 3),
#'                   window = list(square, hole))
disc_window_share <- function(x, y, r, window, n_segments = 128L) {
  pts <- disc_points(x, if (!missing(y)) y, if (!missing(window)) window)
  if (missing(r)) arg_error("'r' is missing: give the disc radii")
  r <- check_nonnegative(r, "r")
  n_segments <- check_n_segments(n_segments)
  out <- discWindowShareR(pts$x, pts$y, r, n_segments, pts$rings)
  colnames(out) <- radius_names(r)
  out
}
