# Where points lie in their window: inside it or not, and, when asked, their
# distance to the nearest edge of any ring (holes included), as the
# reduced-sample estimates need.

#' Inside-window flags and boundary distances of points
#'
#' A point inside an outline and not in a hole is inside; so is a point on
#' an edge, or within a hair (1e-9 of the window's extent) of one: the
#' routine places a point exactly on an edge with the points beside it on
#' one side, which would leave out points on a window's right or top edge.
#'
#' @param x,y Coordinates (doubles).
#' @param window A `tw_window`.
#' @param distance Whether to return the distances.
#' @return A list: `inside` (logical; NA for a missing coordinate) and, with
#'   `distance`, `distance` (doubles; `Inf` for a window without edges).
#' @noRd
window_points <- function(x, y, window, distance = FALSE) {
  rings <- window_list(window)
  box <- if (!distance) rectangle_of(rings)
  if (is.null(box)) return(points_by_rings(x, y, rings, distance))
  # Points strictly inside an axis-parallel rectangle are inside by any
  # rule; only the others need the crossing rule and the hair.
  inside <- x > box[1] & x < box[2] & y > box[3] & y < box[4]
  rest <- which(!inside)
  if (length(rest)) inside[rest] <- points_by_rings(x[rest], y[rest], rings)$inside
  list(inside = inside)
}

points_by_rings <- function(x, y, rings, distance = FALSE) {
  out <- windowPointsR(x, y, rings, distance)
  near <- which(!out$inside)
  if (length(near)) {
    d <- if (distance) out$distance[near] else
      windowPointsR(x[near], y[near], rings, TRUE)$distance
    out$inside[near[d <= 1e-9 * window_extent(rings)]] <- TRUE
  }
  if (!distance) out$distance <- NULL
  out
}

points_in_window <- function(x, y, window) window_points(x, y, window)$inside

# The x and y ranges of a window that is one axis-parallel rectangle, else
# NULL.
rectangle_of <- function(rings) {
  if (length(rings) != 1L) return(NULL)
  x <- rings[[1L]]$x
  y <- rings[[1L]]$y
  if (length(x) != 4L || length(y) != 4L) return(NULL)
  # Edges along y and along x by turns, from either: x[1] == x[2],
  # y[2] == y[3], x[3] == x[4], y[4] == y[1] (or the other way round).
  next_one <- c(2:4, 1)
  vertical <- x == x[next_one]
  horizontal <- y == y[next_one]
  turns <- c(TRUE, FALSE, TRUE, FALSE)
  if (anyNA(vertical) || anyNA(horizontal) || x[1] == x[3] || y[1] == y[3] ||
      !(all(vertical == turns & horizontal == !turns) ||
        all(vertical == !turns & horizontal == turns))) {
    return(NULL)
  }
  c(range(x), range(y))
}

window_extent <- function(rings) {
  if (!length(rings)) return(0)
  xs <- unlist(lapply(rings, `[[`, "x"))
  ys <- unlist(lapply(rings, `[[`, "y"))
  max(diff(range(xs)), diff(range(ys)))
}

# For points inside the window, the number of `radii` (ascending) at most
# their distance to the boundary: findInterval() of the routine's
# distances. In an axis-parallel rectangle a point's distance is its least
# distance to the four sides, which the routine finds to within 32 eps * S
# (S the largest coordinate in play) and subtraction to within eps * S; only
# points that close to a radius, or not strictly inside, need the routine's
# own distance.
boundary_reach <- function(x, y, window, radii) {
  rings <- window_list(window)
  box <- rectangle_of(rings)
  if (is.null(box) || !length(x)) {
    return(findInterval(windowPointsR(x, y, rings, TRUE)$distance, radii))
  }
  side <- pmin(x - box[1], box[2] - x, y - box[3], box[4] - y)
  margin <- 256 * .Machine$double.eps *
    max(abs(box), abs(range(x)), abs(range(y)), abs(radii))
  reach <- findInterval(side - margin, radii)
  # Points on the boundary or a hair outside it, inside by the hair rule,
  # are measured by the routine too.
  close <- which(side <= 0 | findInterval(side + margin, radii) != reach)
  if (length(close)) {
    reach[close] <- findInterval(
      windowPointsR(x[close], y[close], rings, TRUE)$distance, radii)
  }
  reach
}
