# Inhomogeneous expectations: each label's intensity at each point, read
# once and folded into what the neighbours contribute, so that the curve
# routines count sum(weight / intensity) against the disc area (rate 1).

#' Each label's intensity at every point
#'
#' Estimates, at every point, the intensity of each label by a Gaussian
#' kernel of standard deviation `sigma`, edge-corrected by the kernel's mass
#' inside the window at that point, leaving the point itself out of the
#' estimate of its own label (of every label it has a membership of, with a
#' membership matrix). It is computed by
#' [spatstat.explore::density.ppp()] with `at = "points"`, `leaveoneout =
#' TRUE` and `edge = TRUE`, one column per label, on a pattern in the
#' window as this package reads it: in a rectangle the edge correction is
#' exact, and the values are those of `density.ppp()` on the user's own
#' pattern to rounding; in a polygonal window the correction comes from a
#' pixel image of the kernel's mass, at spatstat's resolution
#' (`spatstat.geom::spatstat.options("npixel")`), laid over the window
#' rebuilt from its rings, whose pixel frame can differ from that of the
#' user's own `owin`. The values then differ from `density.ppp()` on the
#' user's pattern by the pixel approximation (up to a few percent near the
#' boundary: 3.2% on spatstat's `ants`). It is computed
#' one label at a time, leave-one-out at the points of that label and by
#' [spatstat.explore::densityfun()] at the others, which visits each pair of
#' points once per label either point carries rather than once per label.
#' The result is the `intensity` that [local_curves()] and [cross_curves()]
#' take.
#'
#' @inheritParams local_curves
#' @param x,y The points, as in [local_curves()]; with `y` left out, a
#'   `ppp`, sf or data-frame `x` takes the next positional argument as
#'   `sigma`.
#' @param sigma Standard deviation of the Gaussian kernel, one positive
#'   number in the units of the coordinates.
#' @param window Observation window, in any form [local_curves()] accepts
#'   (defaults to the window of a `ppp`); needed for the edge correction.
#'   With `image`, one window for every image or a list named by image id.
#' @param image For a cohort: the image id of every point; each image is
#'   estimated on its own, in its own window.
#' @return A numeric matrix with one row per point and one column per label
#'   (named by label), with the `sigma` as an attribute. Rows of points
#'   outside their window (or in a hole) are `NA`, with a warning that
#'   counts them; [local_curves()] leaves those points out, so their `NA`
#'   rows do no harm there.
#' @seealso [local_curves()] and [cross_curves()], which take the result
#'   as `intensity`.
#' @export
#' @examplesIf requireNamespace("spatstat.explore", quietly = TRUE)
#' lambda <- intensity_at_points(tissue_cells$x, tissue_cells$y,
#'                               tissue_cells$type, sigma = 80,
#'                               window = tissue_window)
#' head(lambda)
#' inhom <- local_curves(tissue_cells$x, tissue_cells$y, tissue_cells$type,
#'                       breaks = c(0, 20, 40), window = tissue_window,
#'                       intensity = lambda)
#' round(summary(inhom)$mean[, , "40"], 2)
intensity_at_points <- function(x, y, labels, sigma, window = NULL,
                                image = NULL, coords = NULL, n_labels = NULL) {
  if (missing(x)) abort_missing("x", "the points")
  given <- read_call_points(x, if (!missing(y)) y, if (!missing(labels)) labels,
                           if (!missing(sigma)) sigma, "sigma", NULL, image,
                           coords, n_labels)
  pts <- given$pts
  sigma <- given$second
  if (is.null(sigma)) abort("'sigma' is missing: give the kernel's standard ",
                            "deviation", arg = "sigma", kind = "missing")
  sigma <- check_positive_number(sigma, "sigma")
  if (is.null(window)) window <- pts$window
  if (is.null(window)) {
    abort("'window' is missing: the edge correction needs the window",
          arg = "window", kind = "missing")
  }
  need_package("spatstat.explore", "intensity_at_points()")
  pts <- finish_curve_points(pts, list(edge_correction = FALSE, label_rate = 1),
                             window)
  check_matrix_size(length(pts$x), pts$lab$n_labels, "the intensities",
                    "give fewer points or labels")
  check_sigma_reach(sigma, if (is.null(pts$image)) list(pts$window) else
    pts$windows)
  if (is.null(pts$image)) {
    part <- intensity_of_image(list(x = pts$x, y = pts$y, lab = pts$lab,
                                    window = pts$window), sigma)
    value <- part$value
    n_outside <- part$n_outside
  } else {
    parts <- cohort_map(function(k) {
      at <- pts$groups[[k]]
      # The rows name a point by its place among all points.
      list(x = pts$x[at], y = pts$y[at], lab = task_labels(pts$lab, at),
           window = pts$windows[[k]], id = pts$ids[k], rows = at)
    }, intensity_of_image, sigma = sigma, ids = pts$ids)
    value <- matrix(NA_real_, length(pts$x), pts$lab$n_labels)
    for (k in seq_along(parts)) value[pts$groups[[k]], ] <- parts[[k]]$value
    n_outside <- sum(vapply(parts, `[[`, numeric(1), "n_outside"))
  }
  warn_outside(n_outside)
  dimnames(value) <- list(pts$names, pts$lab$names)
  attr(value, "sigma") <- sigma
  value
}

# A kernel whose variance is not a normal number, or that is flat over the
# window, leaves the kernel estimate NaN or infinite: refused before it runs.
check_sigma_reach <- function(sigma, windows) {
  if (sigma < 1e-130) {
    abort("'sigma' must be at least 1e-130, not ", describe(sigma), "; ",
          "rescale the coordinates", arg = "sigma")
  }
  extent <- max(vapply(windows, function(w) window_extent(window_list(w)),
                       numeric(1)))
  if (sigma > 1e6 * extent) {
    abort("'sigma' (", describe(sigma), ") must be at most 1e6 times the ",
          "window's extent (", describe(extent), "): so wide a kernel is ",
          "flat over the window", arg = "sigma")
  }
  invisible(sigma)
}

# The kernel estimate of one image, for the points inside its window, one
# label at a time: at the points that carry the label, leaving each out of
# its own estimate; at the others, the kernel sum of those points. Each
# pair of points is thus visited once per label either carries, not once
# per label for every pair.
intensity_of_image <- function(task, sigma) {
  n <- length(task$x)
  n_labels <- task$lab$n_labels
  inside <- window_points(task$x, task$y, task$window)$inside
  check_some_inside(inside, task)
  at <- which(inside)
  value <- matrix(NA_real_, n, n_labels)
  if (!length(at) || !n_labels) {
    return(list(value = value, n_outside = n - length(at)))
  }
  W <- as_owin(task$window)
  x <- task$x[at]
  y <- task$y[at]
  member <- label_matrix(subset_labels(task$lab, at))
  for (b in seq_len(n_labels)) {
    carries <- which(member[, b] > 0)
    est <- numeric(length(at))
    if (length(carries)) {
      w <- member[carries, b]
      if (all(w == 1)) w <- NULL
      est[carries] <- leave_one_out(x[carries], y[carries], w, W, sigma)
      rest <- seq_along(at)[-carries]
      if (length(rest)) {
        data <- spatstat.geom::ppp(x[carries], y[carries], window = W,
                                   check = FALSE)
        at_rest <- spatstat.explore::densityfun(data, sigma = sigma,
                                                weights = w, edge = TRUE)
        for (piece in kernel_pieces(length(rest), length(carries))) {
          est[rest[piece]] <- at_rest(x[rest[piece]], y[rest[piece]],
                                      drop = FALSE)
        }
      }
    }
    # spatstat reads overlapping rings as no window it can place points in.
    if (anyNA(est)) {
      point <- at[which(is.na(est))[1]]
      if (!is.null(task$rows)) point <- task$rows[point]
      abort("the kernel estimate is NA at point ", point,
            if (!is.null(task$id)) paste0(" (image '", task$id, "')"),
            " inside the window, which spatstat could not read",
            arg = "window", kind = "window")
    }
    value[at, b] <- est
  }
  list(value = value, n_outside = n - length(at))
}

# spatstat's kernel sums run in compiled code that no interrupt reaches:
# the query points go in pieces of about `pairs_per_piece` pairs (half a
# second or so), at most 64 of them, so that Ctrl-C is heard between
# pieces; each piece costs spatstat an edge image more, a small part of it.
pairs_per_piece <- 1e8

kernel_pieces <- function(n_query, n_data) {
  size <- max(ceiling(n_query / 64), floor(pairs_per_piece / max(1, n_data)), 1)
  split(seq_len(n_query), ceiling(seq_len(n_query) / size))
}

# The leave-one-out estimate at each data point, a piece of points at a
# time: within the piece, leaving each out of its own estimate; from the
# others, their kernel sum there. Both are edge-corrected alike, so their
# sum is the estimate from all the others.
leave_one_out <- function(x, y, w, W, sigma) {
  n <- length(x)
  pieces <- kernel_pieces(n, n)
  if (length(pieces) == 1L) {
    data <- spatstat.geom::ppp(x, y, window = W, check = FALSE)
    return(spatstat.explore::density.ppp(
      data, sigma = sigma, weights = w, at = "points", leaveoneout = TRUE,
      edge = TRUE))
  }
  est <- numeric(n)
  for (piece in pieces) {
    inside <- spatstat.geom::ppp(x[piece], y[piece], window = W, check = FALSE)
    own <- if (length(piece) > 1L) {
      spatstat.explore::density.ppp(
        inside, sigma = sigma, weights = w[piece], at = "points",
        leaveoneout = TRUE, edge = TRUE)
    } else 0
    others <- spatstat.geom::ppp(x[-piece], y[-piece], window = W, check = FALSE)
    from_others <- spatstat.explore::densityfun(others, sigma = sigma,
                                                weights = w[-piece], edge = TRUE)
    est[piece] <- own + from_others(x[piece], y[piece], drop = FALSE)
  }
  est
}

# One column per label: the memberships, or 1 for each point's own label.
label_matrix <- function(lab) {
  if (lab$members) return(unname(lab$matrix))
  m <- matrix(0, length(lab$codes), lab$n_labels)
  m[cbind(seq_along(lab$codes), lab$codes)] <- 1
  m
}

# A checked window as a spatstat owin: an axis-parallel rectangle as a
# rectangle (where spatstat's kernel edge correction is exact), anything
# else as polygons, outlines counter-clockwise and holes clockwise as both
# keep them.
as_owin <- function(window) {
  rings <- Filter(function(r) length(r$x) >= 3L && ring_area(r) != 0,
                  window_list(window))
  rings <- lapply(rings, open_ring)
  if (length(rings) == 1L && is_box(rings[[1]])) {
    return(spatstat.geom::owin(range(rings[[1]]$x), range(rings[[1]]$y)))
  }
  spatstat.geom::owin(poly = rings, check = FALSE)
}

# A ring without the repeated closing vertex that spatstat refuses.
open_ring <- function(ring) {
  m <- length(ring$x)
  if (m > 1L && ring$x[1] == ring$x[m] && ring$y[1] == ring$y[m]) {
    ring <- list(x = ring$x[-m], y = ring$y[-m])
  }
  ring
}

is_box <- function(ring) {
  m <- length(ring$x)
  if (m != 4L) return(FALSE)
  nxt <- c(2:4, 1L)
  all(ring$x == ring$x[nxt] | ring$y == ring$y[nxt]) &&
    length(unique(ring$x)) == 2L && length(unique(ring$y)) == 2L
}

#' The intensity argument of the curve functions, checked against the points
#'
#' @return `NULL`, or an n x labels double matrix in the order of the labels.
#'   Entries may be `NA` (a point outside its window); they are refused
#'   later where a point inside its window needs them.
#' @noRd
read_intensity <- function(intensity, pts) {
  if (is.null(intensity)) return(NULL)
  lab <- pts$lab
  n <- length(pts$x)
  if (!is_number(intensity) || !is.matrix(intensity)) {
    abort("'intensity' must be a numeric matrix with one row per point and ",
          "one column per label (as intensity_at_points() gives), not ",
          describe(intensity), arg = "intensity", kind = "type")
  }
  if (nrow(intensity) != n || ncol(intensity) != lab$n_labels) {
    abort("'intensity' must be a ", n, " x ", lab$n_labels, " matrix (points ",
          "x labels), not ", nrow(intensity), " x ", ncol(intensity),
          arg = "intensity", kind = "shape")
  }
  columns <- colnames(intensity)
  if (!is.null(columns)) {
    at <- match(lab$names, columns)
    if (anyNA(at) || anyDuplicated(columns)) {
      abort("the columns of 'intensity' (", short_list(columns), ") must ",
            "name the labels (", short_list(lab$names), ")", arg = "intensity")
    }
    intensity <- intensity[, at, drop = FALSE]
  }
  bad <- which(!is.na(intensity) & (!is.finite(intensity) | intensity < 0))
  if (length(bad)) {
    abort("'intensity' must hold finite, non-negative numbers: ",
          matrix_entry(bad[1], n, lab$names), " is ",
          describe(intensity[bad[1]]), arg = "intensity")
  }
  # Where the values divide by an intensity, it must be positive.
  used <- if (lab$members) which(lab$matrix > 0) else
    seq_len(n) + n * (lab$codes - 1L)
  zero <- used[which(intensity[used] == 0)]
  if (length(zero)) {
    abort("'intensity' must be positive where a point has its label: ",
          matrix_entry(zero[1], n, lab$names), " is 0", arg = "intensity")
  }
  off <- used[which(intensity[used] < factor_range[1] |
                      intensity[used] > factor_range[2])]
  if (length(off)) {
    abort("'intensity' must lie within [1e-50, 1e50] where a point has its ",
          "label: ", matrix_entry(off[1], n, lab$names), " is ",
          describe(intensity[off[1]]), "; rescale the coordinates (an ",
          "intensity is per unit of area)", arg = "intensity")
  }
  storage.mode(intensity) <- "double"
  dimnames(intensity) <- NULL
  intensity
}

matrix_entry <- function(at, n, names) {
  sprintf("the entry of point %d and label \"%s\"", (at - 1L) %% n + 1L,
          names[(at - 1L) %/% n + 1L])
}

#' The intensity folded into what each neighbour contributes
#'
#' One label per point: the point's weight over its own label's intensity;
#' memberships: each membership over that label's intensity.
#' @param task An image task of points inside their window, with
#'   `intensity`.
#' @param at The positions of its points among the image's points, for
#'   messages (`NULL`: the same).
#' @noRd
fold_intensity <- function(task, at = NULL) {
  lambda <- task$intensity
  if (is.null(lambda)) return(task)
  used <- check_intensity_inside(task, at)
  if (task$lab$members) {
    folded <- task$lab$matrix
    folded[used] <- folded[used] / lambda[used]
    task$lab$matrix <- folded
  } else {
    weights <- if (is.null(task$weights)) 1 else task$weights
    task$weights <- weights / lambda[used]
  }
  task
}

# The entries of the intensity that the values divide by, refused where
# they are NA (only points outside their window may have NA). Returns
# their positions in the points x labels matrix.
check_intensity_inside <- function(task, at = NULL) {
  lab <- task$lab
  n <- label_count(lab)
  used <- if (lab$members) which(lab$matrix > 0) else
    seq_len(n) + n * (lab$codes - 1L)
  missing_at <- used[is.na(task$intensity[used])]
  if (length(missing_at)) {
    point <- (missing_at[1] - 1L) %% n + 1L
    if (!is.null(at)) point <- at[point]
    if (!is.null(task$rows)) point <- task$rows[point]
    abort("'intensity' is NA at point ", point, ", which lies inside the ",
          "window: only points outside it may have NA", arg = "intensity")
  }
  used
}

# With an intensity every label's rate is 1: the intensities stand in the
# neighbours' contributions instead.
intensity_rates <- function(params, pts, label_rate) {
  if (is.null(pts$intensity)) return(params)
  if (!is.null(label_rate)) {
    abort("give either 'intensity' or 'label_rate', not both",
          arg = "label_rate", kind = "conflict")
  }
  params$label_rate <- rep(1, pts$lab$n_labels)
  params
}
