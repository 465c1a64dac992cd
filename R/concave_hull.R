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
#' Coordinates are rounded as a JSON writer printing at most 4 decimals
#' would write them (4 decimal places; magnitudes of 1e-5 or less keep 5
#' significant digits) and both parameters to 15 significant digits before
#' the hull is computed; the hull consists of the rounded coordinates.
#' Points may therefore lie outside the hull by up to the rounding, half a
#' unit of the fourth decimal. When the rounding merges distinct points or
#' moves any point by more than 1e-6 of the pattern's extent,
#' `concave_hull()` warns: rescale the coordinates (to microns, say) for a
#' faithful hull.
#'
#' In rare arrangements the digging leaves a point outside the ring, and
#' collinear points on the convex hull may or may not become vertices.
#' `concave_hull()` checks every (rounded) point against the ring exactly
#' and warns with the number of points outside, the largest distance and
#' the point that lies farthest out; a larger `concavity` gives a looser
#' hull. Points on the ring count as inside.
#'
#' Among exactly tied points (equal coordinates after the rounding, or
#' equal distances to an edge) the hull follows the order of the input, so
#' reordering such points can change which of them become vertices; the
#' hull is otherwise independent of the input order.
#'
#' @param x,y Point coordinates, numeric vectors of the same length with no
#'   missing or infinite values, each 0 or of magnitude within
#'   `[1e-70, 1e75]`, where the hull's arithmetic can neither overflow nor
#'   underflow (outside that range the ring would silently change, so it
#'   is refused: rescale the coordinates); at least one point; planar (sf
#'   points in longitude and latitude are refused). With `y` missing, `x` may hold both: a
#'   spatstat.geom `ppp`, sf `POINT` data (`sf` or `sfc`), a matrix or data
#'   frame with columns named `x` and `y` or with exactly two columns (taken
#'   as x, then y), or a list with elements `x` and `y`.
#' @param concavity The concavity ratio: the larger, the fewer and shallower
#'   the dents; `Inf` gives the convex hull. Zero, a negative number or `NA`
#'   set no bound at all (the deepest hull, and a slow one: every point is
#'   tried for every edge).
#' @param min_edge_length Edges shorter than this are never dug into; `NA`
#'   counts as 0 and only the magnitude of a negative value matters.
#' @param as What to return: `"matrix"`, the ring as a vertex matrix;
#'   `"owin"`, a spatstat.geom polygonal window (needs spatstat.geom; the
#'   hull must have an area); `"sf"`, an sf `POLYGON` geometry (an `sfc` of
#'   length one; needs sf).
#' @param orientation The direction of the ring, with the y axis pointing
#'   up: `"clockwise"` (the default, except for `as = "owin"`) or
#'   `"counterclockwise"`, the direction spatstat and sf take for an outer
#'   ring. An `owin` is always counter-clockwise.
#' @param image For a cohort of images: the image id of every point (or, when
#'   `x` is a `ppp`, sf object or data frame, the name of its column holding
#'   them). Each image gets its own hull.
#' @param coords For a data frame `x`, the names of its two coordinate
#'   columns, e.g. `c("X", "Y")`.
#' @param sf Deprecated: `sf = TRUE` is `as = "sf"`.
#' @return With `as = "matrix"`, a numeric matrix with columns `x` and `y`,
#'   one row per ring vertex in ring order, the first row repeated as the
#'   last. With `as = "owin"`, an `owin` whose polygon is that ring without
#'   the repeated row (with the unit name of a `ppp` given as `x`). With
#'   `as = "sf"`, an `sfc` holding one `POLYGON` with that ring. With
#'   `image`, a list of these named by image id (a `solist` of windows, or
#'   one `sfc` of all the polygons).
#' @examples
#' square <- c(0, 1, 1, 0)
#' concave_hull(square, c(0, 0, 1, 1))
#'
#' # A point near the top edge dents the hull only when the ratio allows it.
#' px <- c(square, 0.5)
#' py <- c(0, 0, 1, 1, 0.9)
#' concave_hull(px, py, concavity = 2)
#' concave_hull(px, py, concavity = 1)
#' concave_hull(px, py, concavity = 1, orientation = "counterclockwise")
#'
#' set.seed(1)
#' ring <- concave_hull(data.frame(x = runif(500, 0, 1000),
#'                                 y = runif(500, 0, 1000)))
#' nrow(ring)
#'
#' if (requireNamespace("spatstat.geom", quietly = TRUE)) {
#'   w <- concave_hull(px, py, concavity = 1, as = "owin")
#'   spatstat.geom::area(w)
#' }
#' @export
concave_hull <- function(x, y, concavity = 2, min_edge_length = 0,
                         as = c("matrix", "owin", "sf"),
                         orientation = c("clockwise", "counterclockwise"),
                         image = NULL, coords = NULL, sf = FALSE) {
  if (missing(x)) abort_missing("x", "the points")
  if (holds_points(x) && !missing(y)) {
    concavity <- shifted_argument(y, missing(concavity), "concavity")
    y <- NULL
  }
  pts <- read_points(x, if (!missing(y)) y, coords = coords)
  image <- container_image(image, pts)
  # Patterns by image bring a window each; the first gives the units.
  if (!is.null(pts$image)) pts$window <- pts$window[[1]]
  check_coordinates(pts$x, pts$y)
  check_window_crs(pts$crs, NULL)
  if (!length(pts$x)) {
    abort("'x' holds no points: a hull needs at least one", arg = "x",
          kind = "shape")
  }
  check_hull_range(pts$x, "x")
  check_hull_range(pts$y, "y")
  concavity <- check_number(concavity, "concavity", allow_na = TRUE)
  min_edge_length <- check_number(min_edge_length, "min_edge_length",
                                  allow_na = TRUE)
  as <- hull_output(as, missing(as), sf, missing(sf))
  orientation <- hull_orientation(orientation, missing(orientation), as)
  x <- as.double(pts$x)
  y <- as.double(pts$y)
  image <- check_image(image, length(x))
  if (!is.null(image)) {
    hulls <- concave_hull_by_image(x, y, image, concavity, min_edge_length,
                                   pts$window)
    return(hulls_as(hulls, as, orientation, pts$window, pts$crs))
  }
  ring <- hull_ring(x, y, concavity, min_edge_length, pts$window)
  hull_as(ring, as, orientation, pts$window, pts$crs)
}

# The hull compares products of up to four coordinate differences: with
# magnitudes within [1e-70, 1e75] none overflows or underflows, so the ring
# is the one exact arithmetic would give. Outside, it would silently change.
check_hull_range <- function(v, name) {
  a <- abs(v)
  bad <- which(a != 0 & (a < 1e-70 | a > 1e75))
  if (length(bad)) {
    abort("'", name, "' must be 0 or of magnitude within [1e-70, 1e75] for ",
          "the hull: element ", bad[1], " is ", describe(v[bad[1]]), "; ",
          "rescale the coordinates", arg = name)
  }
  invisible(v)
}

# The clockwise ring of checked coordinates, warning about what the hull did
# to the points (of image `image`, when there are images).
hull_ring <- function(x, y, concavity, min_edge_length, window = NULL,
                      image = NULL) {
  hull <- concaveHullCheckedR(x, y, concavity, min_edge_length)
  where <- if (!is.null(image)) paste0(" for image ", image)
  warn_rounding(hull, where)
  warn_outside_hull(hull, length(x), window, where)
  ring <- hull$ring
  colnames(ring) <- c("x", "y")
  ring
}

# `as` resolved: "sf" for the deprecated sf = TRUE.
hull_output <- function(as, as_missing, sf, sf_missing) {
  if (!sf_missing && check_flag(sf, "sf")) {
    if (!as_missing && !identical(as, "sf")) {
      abort("give 'as' alone: sf = TRUE is the old way to write ",
            "as = \"sf\"", arg = "sf", kind = "conflict")
    }
    warn("concave_hull(sf = TRUE) is deprecated; use as = \"sf\"", arg = "sf",
         kind = "deprecated")
    as <- "sf"
  } else if (as_missing) {
    as <- "matrix"
  }
  as <- check_choice(as, "as", c("matrix", "owin", "sf"))
  package <- c(owin = "spatstat.geom", sf = "sf")[as]
  if (!is.na(package)) {
    need_package(package, paste0("concave_hull(as = \"", as, "\")"))
  }
  as
}

hull_orientation <- function(orientation, missing_orientation, as) {
  if (missing_orientation) {
    return(if (as == "owin") "counterclockwise" else "clockwise")
  }
  orientation <- check_choice(orientation, "orientation",
                              c("clockwise", "counterclockwise"))
  if (as == "owin" && orientation == "clockwise") {
    abort("as = \"owin\" needs orientation = \"counterclockwise\": ",
          "a window's outer ring runs counter-clockwise", arg = "orientation",
          kind = "conflict")
  }
  orientation
}

# A clockwise closed ring in the form asked for; an sf polygon keeps the
# reference system of sf points.
hull_as <- function(ring, as, orientation, window = NULL, crs = NULL) {
  if (orientation == "counterclockwise") {
    ring <- ring[rev(seq_len(nrow(ring))), , drop = FALSE]
  }
  switch(as,
         matrix = ring,
         sf = sf::st_sfc(sf::st_polygon(list(ring)), crs = sf_crs(crs)),
         owin = hull_owin(ring, window))
}

hulls_as <- function(hulls, as, orientation, window = NULL, crs = NULL) {
  if (as == "sf") {
    polygons <- sf::st_sfc(lapply(hulls, function(ring) {
      sf::st_polygon(list(hull_as(ring, "matrix", orientation)))
    }), crs = sf_crs(crs))
    names(polygons) <- names(hulls)
    return(polygons)
  }
  out <- lapply(hulls, hull_as, as = as, orientation = orientation,
                window = window)
  if (as == "owin") out <- spatstat.geom::as.solist(out)
  out
}

sf_crs <- function(crs) if (is.null(crs)) sf::NA_crs_ else crs

# A counter-clockwise closed ring as a polygonal owin: without the repeated
# row, and only with an area (collinear or repeated points have none).
hull_owin <- function(ring, window) {
  k <- nrow(ring) - 1L
  x <- ring[seq_len(k), 1]
  y <- ring[seq_len(k), 2]
  area <- sum(x * c(y[-1], y[1]) - c(x[-1], x[1]) * y) / 2
  if (!(area > 0)) {
    abort("the hull of these points has no area (they are collinear or ",
          "all at one place), so it makes no owin; use as = \"matrix\"",
          arg = "as", kind = "window")
  }
  unit <- if (inherits(window, "owin")) spatstat.geom::unitname(window)
  spatstat.geom::owin(poly = list(x = unname(x), y = unname(y)),
                      unitname = unit)
}

# The hull sees the coordinates as its JSON rounding leaves them; say so
# when that merges distinct points or moves one by more than 1e-6 of the
# extent. The routine measured both in its rounding pass.
warn_rounding <- function(hull, where = NULL) {
  moved <- hull$moved
  if (!(moved > 0)) return(invisible())
  extent <- hull$extent
  before <- hull$distinct
  after <- hull$distinct_rounded
  if (after < before || moved > 1e-6 * extent) {
    warn("concave_hull()", where, " rounds coordinates to 4 decimals",
            if (hull$tiny) {
              " (those of magnitude 1e-5 or less to 5 significant digits)"
            },
            ": ",
            if (after < before) paste0("only ", after, " of ", before,
                                       " distinct points stay distinct, "),
            "points move by up to ", format(moved, digits = 3),
            if (extent > 0) paste0(" (", format(moved / extent, digits = 3),
                                   " of the pattern's extent)"),
            "; rescale the coordinates for a faithful hull", kind = "rounding")
  }
  invisible()
}

# Points the ring leaves out, in the units of a ppp's window if it has any.
warn_outside_hull <- function(hull, n, window = NULL, where = NULL) {
  count <- hull$outside
  if (!(count > 0)) return(invisible())
  unit <- if (inherits(window, "owin")) {
    names <- unclass(spatstat.geom::unitname(window))
    if (!identical(names[[1]], "unit")) paste0(" ", names[[2]])
  }
  warn("concave_hull()", where, " leaves ", count, " of ", n,
       if (n == 1) " point" else " points", " outside the hull, by up to ",
       format(hull$outside_distance, digits = 3), unit, " (point ",
       hull$outside_point, "); a larger 'concavity' gives a looser hull",
       kind = "outside")
  invisible()
}
