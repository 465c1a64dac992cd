#' Area of the window inside each point's disc polygon
#'
#' For every point, the area of the observation window that lies inside the
#' point's disc polygon: the regular polygon of `n_segments` vertices
#' inscribed in the circle of radius `r` around the point, with its first
#' vertex on the positive x axis. A point whose disc polygon lies wholly
#' inside the window gets the polygon's own area,
#' `n_segments / 2 * r^2 * sin(2 * pi / n_segments)`, not `pi * r^2`.
#'
#' @param x,y The points: numeric vectors of the same length, or, with `y`
#'   left out, `x` holding them: a spatstat.geom `ppp` (which also gives the
#'   window), sf `POINT` data (`sf` or `sfc`), a data frame with columns `x`
#'   and `y`, a two-column matrix, or a list with elements `x` and `y`.
#' @param r Disc radius: one finite, non-negative number.
#' @param window The observation window, one of
#'   * a list of rings, each a list (or data frame) with vertex coordinates
#'     `x` and `y`, or a two-column vertex matrix; the closing edge is
#'     implicit (a repeated first vertex is harmless). Rings are oriented by
#'     nesting: a ring inside an odd number of the others is a hole, whatever
#'     its orientation;
#'   * a single ring `list(x = , y = )`, or a vertex matrix such as the ring
#'     [concave_hull()] returns;
#'   * a spatstat.geom `owin` (rectangle, polygonal with holes, or mask,
#'     which is converted to polygons first), or a `ppp`, meaning its window;
#'   * an sf object, `sfc` or `sfg` of POLYGON or MULTIPOLYGON geometries,
#'     holes included, in either orientation.
#'
#'   Defaults to the window of `x` when `x` is a `ppp`. Rings with missing or
#'   infinite vertices and rings that cross or touch themselves are refused.
#' @param n_segments Number of vertices of the disc polygon, a whole number
#'   from 3 to 65536.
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
  pts <- disc_points(x, if (!missing(y)) y, if (!missing(window)) window)
  if (!is_number(r) || length(r) != 1L || !is.finite(r) || r < 0) {
    arg_error("'r' must be one finite, non-negative number, not ", describe(r))
  }
  n_segments <- check_n_segments(n_segments)
  discWindowArea(pts$x, pts$y, as.double(r), n_segments, pts$rings)
}

# Points and window of the disc functions: a ppp brings its own window when
# none is given. Missing coordinates are allowed; their results are NA.
disc_points <- function(x, y, window) {
  pts <- read_points(x, y)
  if (is.null(window)) window <- pts$window
  if (is.null(window)) {
    arg_error("'window' is missing: give a window, or the points as a ppp, ",
              "which carries its window")
  }
  check_coordinates(pts$x, pts$y, finite = FALSE)
  list(x = as.double(pts$x), y = as.double(pts$y), rings = as_window_rings(window))
}

#' The window as a list of rings, outer boundaries counter-clockwise
#'
#' Takes any window form the user functions accept apart into plain rings,
#' checks each ring (numeric, finite, not crossing itself) and orients them:
#' `owin` and sf windows by their own structure, lists of rings by nesting
#' (a ring inside an odd number of others is a hole).
#'
#' @param window Any window that [disc_window_area()] accepts.
#' @param name How the window is called in error messages.
#' @return A list of rings, each `list(x = , y = )` of doubles.
#' @noRd
as_window_rings <- function(window, name = "window") {
  rings <- window_rings(window, name)
  # Checked before any reversal, so messages count vertices as given.
  for (k in seq_along(rings)) check_ring(rings[[k]], k, name)
  if (isTRUE(attr(rings, "by_nesting"))) {
    rings <- orient_by_nesting(rings)
    attr(rings, "by_nesting") <- NULL
  }
  rings
}

# Rings whose orientation comes from their nesting.
nested <- function(rings) structure(rings, by_nesting = TRUE)

window_rings <- function(window, name) UseMethod("window_rings")

#' @export
window_rings.owin <- function(window, name) owin_rings(window)

#' @export
window_rings.ppp <- function(window, name) owin_rings(window$window)

#' @export
window_rings.sf <- function(window, name) sf_rings(window)

#' @export
window_rings.sfc <- function(window, name) sf_rings(window)

#' @export
window_rings.sfg <- function(window, name) sf_rings(window)

#' @export
window_rings.data.frame <- function(window, name) {
  nested(list(plain_ring(window, name, 1L)))
}

#' @export
window_rings.matrix <- function(window, name) {
  nested(list(matrix_ring(window, name)))
}

#' @export
window_rings.list <- function(window, name) {
  if (is_single_ring(window)) {
    return(nested(list(plain_ring(window, name, 1L))))
  }
  rings <- lapply(seq_along(window), function(k) {
    ring <- window[[k]]
    if (is.matrix(ring)) matrix_ring(ring, name, k) else plain_ring(ring, name, k)
  })
  nested(rings)
}

#' @export
window_rings.default <- function(window, name) {
  arg_error("'", name, "' must be a list of rings, a ring list(x = , y = ), ",
            "a two-column vertex matrix, an owin, a ppp or sf polygons, not ",
            describe(window))
}

ring_label <- function(name, k) paste0("'", name, "' ring ", k)

plain_ring <- function(ring, name, k) {
  if (!is.list(ring) || is.null(names(ring))) {
    arg_error(ring_label(name, k), " must be a list or data frame with ",
              "numeric 'x' and 'y', or a two-column matrix, not ", describe(ring))
  }
  for (axis in c("x", "y")) {
    if (is.null(ring[[axis]])) arg_error(ring_label(name, k), " has no '", axis, "'")
    if (!is_number(ring[[axis]])) {
      arg_error(ring_label(name, k), ": '", axis, "' must be numeric, not ",
                describe(ring[[axis]]))
    }
  }
  x <- as.double(ring[["x"]])
  y <- as.double(ring[["y"]])
  if (length(x) != length(y)) {
    arg_error(ring_label(name, k), " has ", length(x), " 'x' but ", length(y),
              " 'y' values")
  }
  list(x = x, y = y)
}

# A vertex matrix, such as the ring concave_hull() returns: columns x and y
# by name, else the two columns in that order.
matrix_ring <- function(m, name, k = 1L) {
  if (!is_number(m)) {
    arg_error(ring_label(name, k), " must be a numeric matrix, not ", describe(m))
  }
  if (all(c("x", "y") %in% colnames(m))) {
    return(list(x = as.double(m[, "x"]), y = as.double(m[, "y"])))
  }
  if (ncol(m) != 2L) {
    arg_error(ring_label(name, k), " as a matrix must have two columns or ",
              "columns named 'x' and 'y', not ", ncol(m), " columns")
  }
  list(x = as.double(m[, 1]), y = as.double(m[, 2]))
}

check_ring <- function(ring, k, name) {
  bad <- which(!is.finite(ring$x) | !is.finite(ring$y))
  if (length(bad)) {
    arg_error(ring_label(name, k), ": vertex ", bad[1], " is not finite (",
              describe(ring$x[bad[1]]), ", ", describe(ring$y[bad[1]]), ")")
  }
  hit <- ring_self_crossing(ring$x, ring$y)
  if (!is.null(hit)) {
    arg_error(ring_label(name, k), " crosses itself: the edges from vertex ",
              hit[1], " and from vertex ", hit[2], " meet")
  }
  invisible(TRUE)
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
  if (is.null(window)) return(list())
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
