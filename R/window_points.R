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

window_extent <- function(rings) {
  if (!length(rings)) return(0)
  xs <- unlist(lapply(rings, `[[`, "x"))
  ys <- unlist(lapply(rings, `[[`, "y"))
  max(diff(range(xs)), diff(range(ys)))
}
