# Where points lie in their window: inside it or not (an edge counting as
# inside), and, when asked, their distance to the nearest edge of any ring
# (holes included), as the reduced-sample estimates need.

#' Inside-window flags and boundary distances of points
#'
#' @param x,y Coordinates (doubles).
#' @param window A `tw_window`.
#' @param distance Whether to measure the distances.
#' @return A list: `inside` (logical) and, with `distance`, `distance`
#'   (doubles; `Inf` for a window without edges).
#' @noRd
window_points <- function(x, y, window, distance = FALSE) {
  window_points_r(x, y, window_list(window), distance)
}

# Plain-R stand-in for the grid-indexed routine of the window geometry,
# with its contract: every point against every edge, so only for moderate
# windows.
window_points_r <- function(x, y, window, distance) {
  inside <- points_in_window(x, y, window)
  if (!distance) return(list(inside = inside))
  best <- rep(Inf, length(x))
  for (ring in window) {
    m <- length(ring$x)
    if (!m) next
    for (e in seq_len(m)) {
      f <- if (e == m) 1L else e + 1L
      ax <- ring$x[e]
      ay <- ring$y[e]
      dx <- ring$x[f] - ax
      dy <- ring$y[f] - ay
      len2 <- dx * dx + dy * dy
      px <- x - ax
      py <- y - ay
      # The foot of the perpendicular, clamped to the edge.
      t <- if (len2 > 0) (dx * px + dy * py) / len2 else rep(0, length(x))
      t[is.na(t) | t <= 0] <- 0
      t[t >= 1] <- 1
      dist <- sqrt((px - dx * t)^2 + (py - dy * t)^2)
      nearer <- which(dist < best)
      best[nearer] <- dist[nearer]
    }
  }
  list(inside = inside, distance = best)
}
