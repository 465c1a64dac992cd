# Windows and labelled patterns shared by the pooled-curve, intensity and
# region tests: a rectangle, and an L-shaped outline with a square hole.
pattern_windows <- function() {
  list(
    rectangle = list(list(x = c(0, 1.2, 1.2, 0), y = c(0, 0, 1, 1))),
    holed = list(list(x = c(0, 1, 1, 0.6, 0.6, 0), y = c(0, 0, 0.6, 0.6, 1, 1)),
                 list(x = c(0.2, 0.2, 0.4, 0.4), y = c(0.2, 0.4, 0.4, 0.2))))
}

# Uniform points in a window, by rejection; continuous coordinates, so no
# two distances tie.
labelled_pattern <- function(window, n, labels = c("a", "b", "c"), seed = 1) {
  set.seed(seed)
  box_x <- range(unlist(lapply(window, `[[`, "x")))
  box_y <- range(unlist(lapply(window, `[[`, "y")))
  x <- y <- numeric(0)
  while (length(x) < n) {
    px <- runif(4 * n, box_x[1], box_x[2])
    py <- runif(4 * n, box_y[1], box_y[2])
    keep <- tarnWeave:::points_in_window(px, py, tarnWeave:::read_window(window))
    x <- c(x, px[keep])
    y <- c(y, py[keep])
  }
  list(x = x[seq_len(n)], y = y[seq_len(n)],
       labels = factor(sample(labels, n, TRUE), levels = labels))
}

# The same pattern and window as spatstat objects; the rectangle as a
# rectangle, where spatstat's kernel edge correction is exact.
as_ppp <- function(p, window) {
  W <- if (length(window) == 1L && length(window[[1]]$x) == 4L) {
    spatstat.geom::owin(range(window[[1]]$x), range(window[[1]]$y))
  } else {
    spatstat.geom::owin(poly = lapply(window, function(r) list(x = r$x, y = r$y)))
  }
  spatstat.geom::ppp(p$x, p$y, window = W, marks = p$labels)
}

# Positions of `at` in a fine grid of radii that holds them.
grid_index <- function(grid, at) vapply(at, function(a) which.min(abs(grid - a)),
                                        integer(1))

# Equal values (zeros included) differ by nothing.
max_relative <- function(got, want) {
  max(ifelse(got == want, 0, abs(got - want) / abs(want)))
}
