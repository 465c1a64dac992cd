# Windows: every form the user functions accept is read once, by
# read_window(), into a "tw_window": a list of rings, each list(x = , y = )
# of doubles, checked (numeric, finite, not crossing itself) and oriented
# (outlines counter-clockwise, holes clockwise), with its total signed area
# and its coordinate reference system as attributes. Internal workers take
# that form and never read a window again.

#' The window as checked, oriented rings
#'
#' @param window Any window the user functions accept, or a `tw_window`,
#'   which is returned as it is.
#' @param name How the window is called in error messages.
#' @return A `tw_window`.
#' @noRd
read_window <- function(window, name = "window") {
  if (inherits(window, "tw_window")) return(window)
  crs <- window_crs(window)
  rings <- window_rings(window, name)
  # Checked before any reversal, so messages count vertices as given.
  for (k in seq_along(rings)) check_ring(rings[[k]], k, name)
  touch <- check_rings_apart(rings, name)
  parent <- ring_parents(rings, touch, name)
  if (isTRUE(attr(rings, "by_nesting"))) {
    rings <- orient_by_nesting(rings, parent)
  } else {
    check_ring_roles(rings, parent, attr(rings, "outline"), name)
  }
  rings <- unclass(rings)
  attr(rings, "by_nesting") <- NULL
  attr(rings, "outline") <- NULL
  structure(rings, class = "tw_window", area = window_rings_area(rings),
            crs = crs, units = window_units(window))
}

# The distance unit of a spatstat window (plural name), for the axes of
# figures; NULL when it has none.
window_units <- function(window) {
  if (!inherits(window, c("owin", "ppp"))) return(NULL)
  unit <- unclass(spatstat.geom::unitname(window))
  name <- unit[[min(2L, length(unit))]]
  if (!is.character(name) || !length(name) || name %in% c("", "unit", "units")) {
    return(NULL)
  }
  # A coordinate of 1 may stand for several of the unit (lansing: 924 feet).
  times <- if (length(unit) >= 3L) unit[[3]] else 1
  if (is.numeric(times) && length(times) == 1L && is.finite(times) && times != 1) {
    return(paste(format(times), name[1]))
  }
  name[1]
}

# The plain list of rings the routines take.
window_list <- function(window) {
  attributes(window) <- NULL
  window
}

window_area <- function(window) attr(window, "area")

# Windows that give a rate or an edge correction need an area.
check_window_area <- function(window, name = "window") {
  area <- window_area(window)
  if (!is.finite(area) || area <= 0) {
    abort("'", name, "' has no area (", describe(area), "): give a window ",
          "with at least one ring around a region", arg = name, kind = "window")
  }
  invisible(window)
}

window_crs <- function(window) {
  if (inherits(window, c("sf", "sfc"))) return(sf::st_crs(window))
  NULL
}

# Rings whose orientation comes from their nesting.
nested <- function(rings) structure(rings, by_nesting = TRUE)

window_rings <- function(window, name) UseMethod("window_rings")

#' @export
window_rings.owin <- function(window, name) owin_rings(window)

#' @export
window_rings.ppp <- function(window, name) owin_rings(window$window)

#' @export
window_rings.sf <- function(window, name) sf_rings(window, name)

#' @export
window_rings.sfc <- function(window, name) sf_rings(window, name)

#' @export
window_rings.sfg <- function(window, name) sf_rings(window, name)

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
  abort("'", name, "' must be a list of rings, a ring list(x = , y = ), ",
        "a two-column vertex matrix, an owin, a ppp or sf polygons, not ",
        describe(window), arg = name, kind = "type")
}

ring_label <- function(name, k) paste0("'", name, "' ring ", k)

plain_ring <- function(ring, name, k) {
  if (is_window_like(ring)) {
    abort(ring_label(name, k), " is a whole window, not a ring: per-image ",
          "windows must be a list named by image id, given with 'image'",
          arg = name, kind = "window")
  }
  if (!is.list(ring) || is.null(names(ring))) {
    abort(ring_label(name, k), " must be a list or data frame with ",
          "numeric 'x' and 'y', or a two-column matrix, not ", describe(ring),
          arg = name, kind = "window")
  }
  for (axis in c("x", "y")) {
    if (is.null(ring[[axis]])) {
      abort(ring_label(name, k), " has no '", axis, "'", arg = name,
            kind = "window")
    }
    if (!is_number(ring[[axis]])) {
      abort(ring_label(name, k), ": '", axis, "' must be numeric, not ",
            describe(ring[[axis]]), arg = name, kind = "window")
    }
  }
  x <- as.double(ring[["x"]])
  y <- as.double(ring[["y"]])
  if (length(x) != length(y)) {
    abort(ring_label(name, k), " has ", length(x), " 'x' but ", length(y),
          " 'y' values", arg = name, kind = "window")
  }
  list(x = x, y = y)
}

# A vertex matrix, such as the ring concave_hull() returns: columns x and y
# by name, else the two columns in that order.
matrix_ring <- function(m, name, k = 1L) {
  if (!is_number(m)) {
    abort(ring_label(name, k), " must be a numeric matrix, not ", describe(m),
          arg = name, kind = "window")
  }
  if (all(c("x", "y") %in% colnames(m))) {
    return(list(x = as.double(m[, "x"]), y = as.double(m[, "y"])))
  }
  if (ncol(m) != 2L) {
    abort(ring_label(name, k), " as a matrix must have two columns or ",
          "columns named 'x' and 'y', not ", ncol(m), " columns", arg = name,
          kind = "window")
  }
  list(x = as.double(m[, 1]), y = as.double(m[, 2]))
}

check_ring <- function(ring, k, name) {
  bad <- which(!is.finite(ring$x) | !is.finite(ring$y))
  if (length(bad)) {
    abort(ring_label(name, k), ": vertex ", bad[1], " is not finite (",
          describe(ring$x[bad[1]]), ", ", describe(ring$y[bad[1]]), ")",
          arg = name, kind = "window")
  }
  # The routines square differences of vertices, as of coordinates.
  off <- function(v) abs(v) > 1e150 | (v != 0 & abs(v) < 1e-130)
  big <- which(off(ring$x) | off(ring$y))
  if (length(big)) {
    abort(ring_label(name, k), ": vertex ", big[1], " (",
          describe(ring$x[big[1]]), ", ", describe(ring$y[big[1]]), ") must ",
          "have coordinates 0 or of magnitude within [1e-130, 1e150]; rescale ",
          "the coordinates", arg = name, kind = "window")
  }
  hit <- ring_self_crossing(ring$x, ring$y)
  if (!is.null(hit)) {
    abort(ring_label(name, k), " crosses itself: the edges from vertex ",
          hit[1], " and from vertex ", hit[2], " meet", arg = name,
          kind = "window")
  }
  invisible(TRUE)
}

# Rings that cross, overlap or repeat one another cover some of the plane
# twice (or a hole's edge outside its region), so every area and share
# computed from them would be wrong. Touching at single points covers
# nothing twice (a hole may touch its outline, outlines may meet at a
# corner, as sf allows). Returns the points where rings touch.
check_rings_apart <- function(rings, name) {
  contacts <- ring_contacts(rings)
  hit <- contacts$hit
  if (is.null(hit)) return(invisible(contacts$touch))
  abort("'", name, "' rings ", hit[1], " and ", hit[3], " meet: the edge ",
        "from vertex ", hit[2], " of ring ", hit[1], " and the edge from ",
        "vertex ", hit[4], " of ring ", hit[3], " cross or overlap; ",
        "rings may touch at single points but must not cross or share ",
        "edges (merge overlapping regions first, with sf::st_union(), say)",
        arg = name, kind = "window")
}

# Rings that come with their orientation (an owin, sf polygons) must nest
# as it says: an outline inside nothing or inside a hole, a hole inside an
# outline, for sf the outline of its own polygon.
check_ring_roles <- function(rings, parent, outline, name) {
  area <- vapply(rings, ring_area, numeric(1))
  for (i in which(area != 0)) {
    p <- parent[i]
    problem <- if (area[i] > 0 && !is.na(p) && area[p] > 0) {
      paste0("is an outline inside outline ", p, ": the two overlap")
    } else if (area[i] < 0 && is.na(p)) {
      "is a hole (clockwise) that lies outside every outline"
    } else if (area[i] < 0 && area[p] < 0) {
      paste0("is a hole inside hole ", p)
    } else if (area[i] < 0 && !is.null(outline) && outline[i] != p) {
      paste0("is a hole of the polygon whose outline is ring ", outline[i],
             " but lies outside that outline")
    }
    if (!is.null(problem)) {
      abort(ring_label(name, i), " ", problem, "; holes must lie inside ",
            "their outline and outlines apart", arg = name, kind = "window")
    }
  }
  invisible(TRUE)
}

#' Total signed area of a list of rings
#'
#' Counter-clockwise rings count positive and clockwise rings (holes)
#' negative, by the same trapezoid sum as the native code.
#'
#' @param rings A list of rings.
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

# A ring: one list(x = , y = ), data frame or two-column matrix.
is_ring_like <- function(v) {
  is_single_ring(v) || (is.matrix(v) && is_number(v))
}

# A whole window rather than one of its rings.
is_window_like <- function(v) {
  inherits(v, c("owin", "ppp", "sf", "sfc", "sfg", "tw_window")) ||
    (is.list(v) && !is.object(v) && !is_single_ring(v) && length(v) > 0L &&
       all(vapply(v, is_ring_like, logical(1))))
}

owin_rings <- function(window) {
  if (is.null(window)) return(list())
  if (identical(window$type, "mask")) {
    need_package("spatstat.geom", "a mask window")
    window <- spatstat.geom::as.polygonal(window)
  }
  if (identical(window$type, "rectangle")) {
    return(list(list(x = window$xrange[c(1, 2, 2, 1)],
                     y = window$yrange[c(1, 1, 2, 2)])))
  }
  # spatstat keeps outer boundaries counter-clockwise and holes clockwise.
  lapply(window$bdry, function(b) list(x = b$x, y = b$y))
}

sf_rings <- function(window, name) {
  if (inherits(window, "sf")) window <- window[[attr(window, "sf_column")]]
  if (inherits(window, "sfg")) window <- list(window)
  rings <- list()
  outline <- integer(0)
  for (geometry in window) {
    polygons <- if (inherits(geometry, "POLYGON")) {
      list(geometry)
    } else if (inherits(geometry, "MULTIPOLYGON")) {
      geometry
    } else {
      abort("sf windows must hold POLYGON or MULTIPOLYGON geometries, not ",
            class(geometry)[2], arg = name, kind = "window")
    }
    for (polygon in polygons) {
      first <- length(rings) + 1L
      for (k in seq_along(polygon)) {
        rings[[length(rings) + 1L]] <- oriented_ring(polygon[[k]], hole = k > 1L)
        outline[length(rings)] <- first
      }
    }
  }
  structure(rings, outline = outline)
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

#' The windows of a cohort, each read once
#'
#' One rule decides whether `window` is one window for every image or a
#' list of windows, one per image: a plain list (not a single ring) whose
#' names include an image id holds windows per image, and then every image
#' needs one; a plain list of whole windows without such names is refused,
#' since its windows cannot be matched to images. Anything else is one
#' window for all images.
#'
#' @param window `NULL`, one window, or a list of windows named by image id
#'   (also a spatstat `tess` or its `tiles()`).
#' @param ids The image ids, as character.
#' @param name How the window is called in error messages.
#' @return `NULL`, or a list of `tw_window`s, one per id in the order of
#'   `ids` (the same object for every id when one window serves all).
#' @noRd
read_image_windows <- function(window, ids, name = "window") {
  if (is.null(window)) return(NULL)
  window <- tile_windows(window)
  named <- if (is.list(window) && !is.object(window) && !is_single_ring(window))
    names(window)
  if (!any(ids %in% named)) {
    if (is_window_list(window)) {
      abort("'", name, "' is a list of ", length(window), " windows but ",
            if (is.null(named)) "has no names"
            else "none of its names is an image id",
            ": per-image windows must be named by image id", arg = name,
            kind = "image")
    }
    one <- if (length(ids) > 1L && is.list(window) && !is.object(window) &&
               !is_single_ring(window) && length(window) > 1L) {
      # Unnamed rings are never matched to images by position.
      withCallingHandlers(read_window(window, name),
        tarnWeave_error_window = function(e) {
          e$message <- paste0(e$message, ". A list of rings without image ids ",
                              "as names is one window for every image; ",
                              "windows per image must be a list named by ",
                              "image id")
          stop(e)
        })
    } else {
      read_window(window, name)
    }
    return(structure(rep(list(one), length(ids)), first = rep(1L, length(ids))))
  }
  absent <- setdiff(ids, named)
  if (length(absent)) {
    abort("'", name, "' names windows by image but has no window for image ",
          paste0("'", absent, "'", collapse = ", "), arg = name, kind = "image")
  }
  # By position: `[[""]]` finds no element, even one named "".
  given <- unname(window[match(ids, named)])
  # Images often share one window (a slide's frame): each distinct one is
  # read once, at its first image, so errors still name that image.
  again <- duplicated(given)
  out <- vector("list", length(ids))
  read <- list()
  # The first image of each image's window, for callers that work on all
  # the images of one window at once.
  first <- seq_along(ids)
  for (k in seq_along(ids)) {
    if (again[k] && identical(given[[k]], given[[k - 1L]])) {
      # Most often the window of the image before.
      out[k] <- out[k - 1L]
      first[k] <- first[k - 1L]
    } else if (again[k]) {
      r <- read[[which(vapply(read, function(r) identical(r$given, given[[k]]),
                              logical(1)))[1]]]
      out[[k]] <- r$window
      first[k] <- r$first
    } else {
      w <- read_window(given[[k]], paste0(name, "[[\"", ids[k], "\"]]"))
      read[[length(read) + 1L]] <- list(given = given[[k]], window = w, first = k)
      out[[k]] <- w
    }
  }
  structure(stats::setNames(out, ids), first = first)
}

# A plain list some of whose elements are whole windows (rather than one
# window given as a list of rings).
is_window_list <- function(window) {
  is.list(window) && !is.object(window) && !is_single_ring(window) &&
    length(window) > 0L && any(vapply(window, is_window_like, logical(1)))
}
