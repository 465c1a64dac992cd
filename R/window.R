#' Area of the window inside each point's disc polygon
#'
#' For every point, the area of the observation window that lies inside the
#' point's disc polygon: the regular polygon of `n_segments` vertices
#' inscribed in the circle of radius `r` around the point, with its first
#' vertex on the positive x axis. A point whose disc polygon lies wholly
#' inside the window gets the polygon's own area,
#' `n_segments / 2 * r^2 * sin(2 * pi / n_segments)`, not `pi * r^2`.
#'
#' @param x,y Point coordinates, numeric vectors of the same length.
#' @param r Disc radius: one finite, non-negative number.
#' @param window The observation window, one of
#'   * a list of rings, each a list (or data frame) with vertex coordinates
#'     `x` and `y`: outer boundaries counter-clockwise, holes clockwise, the
#'     closing edge implicit;
#'   * a single ring `list(x = , y = )`;
#'   * a spatstat.geom `owin` (rectangle, polygonal with holes, or mask,
#'     which is converted to polygons first);
#'   * an sf object, `sfc` or `sfg` of POLYGON or MULTIPOLYGON geometries,
#'     holes included, in either orientation.
#' @param n_segments Number of vertices of the disc polygon, at least 1.
#' @return A double vector with one area per point, `NA` for a point with a
#'   missing coordinate.
#' @seealso [local_curves()] for the edge correction that uses these areas.
#' @export
#' @examples
#' square <- list(x = c(0, 10, 10, 0), y = c(0, 0, 10, 10))
#' # centre, edge and corner of the square: the full, half and quarter disc
#' disc_window_area(c(5, 0, 0), c(5, 5, 0), r = 1, window = square,
#'                  n_segments = 64)
#'
#' # a square hole, listed clockwise
#' hole <- list(x = c(4, 4, 6, 6), y = c(4, 6, 6, 4))
#' disc_window_area(c(5, 2), c(5, 5), r = 1.5, window = list(square, hole))
disc_window_area <- function(x, y, r, window, n_segments = 128L) {
  discWindowArea(x, y, r, n_segments, as_window_rings(window))
}

#' The window as a list of rings, outer boundaries counter-clockwise
#'
#' Lists of rings pass through unchanged (the native code checks them), a
#' single ring is wrapped in a list, and `owin` and sf windows are taken
#' apart into their rings.
#'
#' @param window Any window that [disc_window_area()] accepts.
#' @return A list of rings, each `list(x = , y = )` (or the caller's own ring
#'   objects when `window` was a list of rings).
#' @noRd
as_window_rings <- function(window) {
  if (inherits(window, "owin")) return(owin_rings(window))
  if (inherits(window, c("sf", "sfc", "sfg"))) return(sf_rings(window))
  if (is_single_ring(window)) return(list(window))
  window
}

#' Total signed area of a list of rings
#'
#' Counter-clockwise rings count positive and clockwise rings (holes)
#' negative, by the same trapezoid sum as the native code.
#'
#' @param rings A list of rings, as returned by `as_window_rings()`.
#' @return One number.
#' @noRd
window_rings_area <- function(rings) {
  sum(vapply(rings, ring_area, numeric(1)))
}

ring_area <- function(ring) {
  x <- as.double(ring[["x"]])
  y <- as.double(ring[["y"]])
  m <- length(x)
  if (m == 0L) return(0)
  prev <- c(m, seq_len(m - 1L))
  sum((x[prev] + x) * (y - y[prev])) * 0.5
}

# A data frame or list with atomic x and y is one ring, not a list of rings.
is_single_ring <- function(window) {
  is.list(window) && !is.null(names(window)) &&
    is.atomic(window[["x"]]) && !is.null(window[["x"]]) &&
    is.atomic(window[["y"]]) && !is.null(window[["y"]])
}

owin_rings <- function(window) {
  if (identical(window$type, "mask")) {
    if (!requireNamespace("spatstat.geom", quietly = TRUE))
      stop("a mask window needs the spatstat.geom package")
    window <- spatstat.geom::as.polygonal(window)
  }
  if (identical(window$type, "rectangle")) {
    return(list(list(x = window$xrange[c(1, 2, 2, 1)],
                     y = window$yrange[c(1, 1, 2, 2)])))
  }
  # spatstat keeps outer boundaries counter-clockwise and holes clockwise.
  lapply(window$bdry, function(b) list(x = b$x, y = b$y))
}

sf_rings <- function(window) {
  if (inherits(window, "sf")) window <- window[[attr(window, "sf_column")]]
  if (inherits(window, "sfg")) window <- list(window)
  rings <- list()
  for (geometry in window) {
    polygons <- if (inherits(geometry, "POLYGON")) {
      list(geometry)
    } else if (inherits(geometry, "MULTIPOLYGON")) {
      geometry
    } else {
      stop("sf windows must hold POLYGON or MULTIPOLYGON geometries, not ",
           class(geometry)[2])
    }
    for (polygon in polygons) {
      for (k in seq_along(polygon)) {
        rings[[length(rings) + 1L]] <- oriented_ring(polygon[[k]], hole = k > 1L)
      }
    }
  }
  rings
}

# sf rings come in either orientation; the first ring of a polygon is its
# outline, the others are holes.
oriented_ring <- function(coords, hole) {
  ring <- list(x = coords[, 1], y = coords[, 2])
  if ((ring_area(ring) < 0) != hole) {
    ring <- list(x = rev(ring$x), y = rev(ring$y))
  }
  ring
}
