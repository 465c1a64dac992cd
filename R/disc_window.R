#' Area of the window inside each point's disc polygon
#'
#' For every point and radius, the area of the observation window that lies
#' inside the point's disc polygon: the regular polygon of `n_segments`
#' vertices inscribed in the circle of radius `r` around the point, with its
#' first vertex on the positive x axis. A point whose disc polygon lies
#' wholly inside the window gets the polygon's own area,
#' `n_segments / 2 * r^2 * sin(2 * pi / n_segments)`, not `pi * r^2`.
#'
#' @param x,y The points: numeric vectors of the same length, or, with `y`
#'   left out, `x` holding them: a spatstat.geom `ppp` (which also gives the
#'   window), sf `POINT` data (`sf` or `sfc`), a data frame with columns `x`
#'   and `y` (or those `coords` names), a two-column matrix, or a list with
#'   elements `x` and `y`. Then, as in spatstat, the next positional
#'   argument is `radii`: `disc_window_area(X, 5)`.
#' @param radii Disc radii: finite, non-negative numbers.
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
#'     holes included, in either orientation, in planar coordinates.
#'
#'   Defaults to the window of `x` when `x` is a `ppp`. Refused, naming the
#'   rings: rings with missing or infinite vertices, rings that cross or
#'   touch themselves, rings that cross, overlap (share part of an edge) or
#'   repeat one another (each part of the plane must be covered once; merge
#'   overlapping regions with `sf::st_union()` first), and, in an `owin`
#'   or sf window, holes that lie outside their outline or outlines inside
#'   outlines. As in sf, rings may touch at single points: a hole may
#'   touch its outline, two outlines may meet at a corner. With `image`,
#'   either one window for every image or a list
#'   of windows named by image id; a list of rings is never matched to
#'   images by position.
#' @param n_segments Number of vertices of the disc polygon, a whole number
#'   from 3 to 65536.
#' @param image For a cohort of images: the image id of every point (or the
#'   name of a column of `x`); each point then sees the window of its image.
#' @param coords For a data frame `x`, the names of its two coordinate
#'   columns, e.g. `c("X", "Y")`.
#' @param r Deprecated name of `radii`.
#' @return For one radius, a double vector with one area per point; for
#'   several, a matrix with one row per point and one column per radius,
#'   named by the radius. `NA` for a point with a missing coordinate. Points
#'   with ids (see [local_curves()]) name the values or rows.
#' @seealso [disc_window_share()] for the shares of the disc polygons, and
#'   [local_curves()] for the edge correction that uses them.
#' @export
#' @examples
#' square <- list(x = c(0, 10, 10, 0), y = c(0, 0, 10, 10))
#' # centre, edge and corner of the square: the full, half and quarter disc
#' disc_window_area(c(5, 0, 0), c(5, 5, 0), radii = 1, window = square,
#'                  n_segments = 64)
#'
#' # a square hole, listed clockwise, and two radii
#' hole <- list(x = c(4, 4, 6, 6), y = c(4, 6, 6, 4))
#' disc_window_area(c(5, 2), c(5, 5), radii = c(1.5, 3),
#'                  window = list(square, hole))
disc_window_area <- function(x, y, radii, window, n_segments = 128L,
                             image = NULL, coords = NULL, r) {
  if (missing(x)) abort_missing("x", "the points")
  job <- read_disc_job(x, if (!missing(y)) y, if (!missing(radii)) radii,
                       if (!missing(window)) window, n_segments, image, coords,
                       if (!missing(r)) r)
  out <- disc_results(job, disc_areas_of)
  if (length(job$radii) == 1L) return(out[, 1])
  out
}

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
#' edge gets exactly 1 inside the window and 0 outside it. Rings that
#' overlap are refused, so a share never exceeds 1 by counting a region
#' twice.
#'
#' @inheritParams disc_window_area
#' @param radii Disc radii: finite, non-negative numbers, in any order.
#' @return A double matrix with one row per point and one column per radius,
#'   named by the radius (and by the point ids, where the points have them). Rows of points with a missing or infinite
#'   coordinate are `NA`; a column for a radius of 0, where the polygon has
#'   no area, is `NaN`.
#' @seealso [disc_window_area()] for the areas themselves.
#' @export
#' @examples
#' square <- list(x = c(0, 10, 10, 0), y = c(0, 0, 10, 10))
#' # centre, edge and corner of the square: all, half and a quarter
#' disc_window_share(c(5, 0, 0), c(5, 5, 0), radii = c(1, 2), window = square,
#'                   n_segments = 64)
#'
#' # a square hole, listed clockwise
#' hole <- list(x = c(4, 4, 6, 6), y = c(4, 6, 6, 4))
#' disc_window_share(c(5, 2), c(5, 5), radii = c(0.5, 1.5, 3),
#'                   window = list(square, hole))
disc_window_share <- function(x, y, radii, window, n_segments = 128L,
                              image = NULL, coords = NULL, r) {
  if (missing(x)) abort_missing("x", "the points")
  job <- read_disc_job(x, if (!missing(y)) y, if (!missing(radii)) radii,
                       if (!missing(window)) window, n_segments, image, coords,
                       if (!missing(r)) r)
  disc_results(job, disc_shares_of)
}

# Points, windows and radii of the disc functions, read once: a ppp brings
# its own window when none is given; missing coordinates are allowed, their
# results are NA. Arguments left out arrive as NULL; `r` is the deprecated
# name of `radii`. A point object takes the next positional arguments as
# radii and window, as spatstat functions do.
read_disc_job <- function(x, y, radii, window, n_segments, image, coords, r) {
  if (!is.null(r)) radii <- deprecated_arg(radii, r, "radii", "r", is.null(radii))
  if (holds_points(x) && !is.null(y)) {
    if (!is.null(radii)) window <- radii
    radii <- y
    y <- NULL
  }
  if (is.null(radii)) {
    abort("'radii' is missing: give the disc radii", arg = "radii",
          kind = "missing")
  }
  pts <- read_points(x, y, coords = coords)
  image <- container_image(image, pts)
  if (is.null(window)) window <- pts$window
  if (is.null(window)) {
    abort("'window' is missing: give a window, or the points as a ppp, ",
          "which carries its window", arg = "window", kind = "missing")
  }
  check_coordinates(pts$x, pts$y, finite = FALSE)
  check_magnitude(pts$x, "x", "coordinates")
  check_magnitude(pts$y, "y", "coordinates")
  check_window_crs(pts$crs, window)
  # Checked under the name the user typed, with the routine's range.
  name <- if (is.null(r)) "radii" else "r"
  radii <- check_nonnegative(radii, name)
  outside <- which(radii != 0 & !(radii >= 1e-130 & radii <= 1e150))
  if (length(outside)) {
    abort("'", name, "' must be 0 or within [1e-130, 1e150]: element ",
          outside[1], " is ", format(radii[outside[1]]), arg = name)
  }
  job <- list(x = as.double(pts$x), y = as.double(pts$y), radii = radii,
              ids = if (!is.null(pts$ids)) as.character(pts$ids) else
                names(pts$x),
              n_segments = check_n_segments(n_segments),
              image = check_image(image, length(pts$x)))
  check_matrix_size(length(job$x), length(radii), "the result",
                    "give fewer points or radii")
  if (is.null(job$image)) {
    job$window <- read_window(window)
  } else {
    job$groups <- image_groups(job$image)
    job$windows <- read_image_windows(window, names(job$groups))
  }
  job
}

# The points x radii results, image by image when there are images.
disc_results <- function(job, of) {
  names <- list(job$ids, radius_names(job$radii))
  if (is.null(job$image)) {
    out <- of(list(x = job$x, y = job$y, window = job$window), job)
    dimnames(out) <- names
    return(out)
  }
  parts <- cohort_map(function(k) {
    at <- job$groups[[k]]
    list(x = job$x[at], y = job$y[at], window = job$windows[[k]])
  }, of, job = job[c("radii", "n_segments")], ids = names(job$groups))
  out <- matrix(NA_real_, length(job$x), length(job$radii), dimnames = names)
  for (k in seq_along(parts)) out[job$groups[[k]], ] <- parts[[k]]
  out
}

disc_areas_of <- function(task, job) {
  rings <- window_list(task$window)
  out <- vapply(job$radii, function(r) {
    discWindowArea(task$x, task$y, r, job$n_segments, rings)
  }, numeric(length(task$x)))
  matrix(out, length(task$x), length(job$radii))
}

disc_shares_of <- function(task, job) {
  discWindowShareR(task$x, task$y, job$radii, job$n_segments,
                   window_list(task$window))
}

# The rings of a window in the plain form the routines take, read and
# checked once.
as_window_rings <- function(window, name = "window") {
  window_list(read_window(window, name))
}
