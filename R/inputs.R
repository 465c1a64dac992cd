# Readers of the point inputs of the user functions. read_points() takes
# what the user gave as `x` (and `y`, NULL when left out) and returns plain
# coordinates, the table of per-point columns the input carries (`data`, a
# data frame or NULL), the window the input carries (NULL if none) and its
# coordinate reference system (an sf crs, or NULL); and, where the input
# has them, the point ids (`ids`), the image of every point (`image`) and
# the image-level table (`images`). A new input type is one new method.

read_points <- function(x, y = NULL, names = c("x", "y"), coords = NULL) {
  # Only a table of points has columns to choose; elsewhere the choice
  # would be dropped without a word.
  if (!is.null(coords) && (!is.null(y) ||
                            inherits(x, c("ppp", "sf", "sfc", "solist",
                                          "hyperframe")))) {
    abort("'coords' names the coordinate columns of a data frame or matrix ",
          "'x'; here the coordinates are given ",
          if (is.null(y)) "by 'x' itself" else "in 'x' and 'y'",
          arg = "coords", kind = "conflict")
  }
  UseMethod("read_points")
}

#' @export
read_points.default <- function(x, y = NULL, names = c("x", "y"),
                                coords = NULL) {
  if (is.null(y)) {
    xy <- xy_columns(x, names[1], names[2], coords)
    return(points_read(xy$x, xy$y))
  }
  points_read(x, y)
}

#' @export
read_points.ppp <- function(x, y = NULL, names = c("x", "y"), coords = NULL) {
  no_second(y, names, "a ppp")
  marks <- x$marks
  data <- if (is.null(marks)) {
    NULL
  } else if (is.data.frame(marks)) {
    marks
  } else {
    data.frame(marks = marks, stringsAsFactors = FALSE)
  }
  points_read(x$x, x$y, data, x$window,
              ids = if (is.data.frame(marks)) row_ids(marks))
}

#' @export
read_points.sf <- function(x, y = NULL, names = c("x", "y"), coords = NULL) {
  no_second(y, names, "an sf object")
  geometry <- x[[attr(x, "sf_column")]]
  xy <- sfc_point_coordinates(geometry, names[1])
  data <- as.data.frame(x, stringsAsFactors = FALSE)
  data[[attr(x, "sf_column")]] <- NULL
  points_read(xy$x, xy$y, data, crs = xy$crs, ids = row_ids(x))
}

#' @export
read_points.sfc <- function(x, y = NULL, names = c("x", "y"), coords = NULL) {
  no_second(y, names, "an sfc")
  xy <- sfc_point_coordinates(x, names[1])
  points_read(xy$x, xy$y, crs = xy$crs)
}

#' @export
read_points.data.frame <- function(x, y = NULL, names = c("x", "y"),
                                   coords = NULL) {
  no_second(y, names, "a data frame")
  cols <- if (is.null(coords)) c("x", "y") else check_coords(coords, x, names[1])
  if (all(cols %in% base::names(x))) {
    data <- x[setdiff(base::names(x), cols)]
    return(points_read(x[[cols[1]]], x[[cols[2]]], data, ids = row_ids(x)))
  }
  xy <- xy_columns(x, names[1], names[2])
  points_read(xy$x, xy$y, ids = row_ids(x))
}

points_read <- function(x, y, data = NULL, window = NULL, crs = NULL,
                        ids = NULL, image = NULL, images = NULL) {
  list(x = x, y = y, data = data, window = window, crs = crs, ids = ids,
       image = image, images = images)
}

# Row names of a table as point ids, unless they are only the automatic
# 1..n, which name nothing.
row_ids <- function(x) {
  if (.row_names_info(x) > 0L) rownames(x)
}

check_coords <- function(coords, data, name) {
  if (!is.character(coords) || length(coords) != 2L || anyNA(coords)) {
    abort("'coords' must name the two coordinate columns, e.g. ",
          "coords = c(\"X\", \"Y\"), not ", describe(coords), arg = "coords",
          kind = "type")
  }
  absent <- setdiff(coords, base::names(data))
  if (length(absent)) {
    abort("'coords' names no column \"", absent[1], "\" of '", name,
          "'; its columns are ", column_list(data), arg = "coords")
  }
  coords
}

column_list <- function(data) {
  if (!ncol(data)) return("none")
  paste0('"', base::names(data), '"', collapse = ", ")
}

no_second <- function(y, names, what) {
  if (!is.null(y)) {
    abort("leave out '", names[2], "' when '", names[1], "' is ", what,
          "; name per-point columns with labels = \"<column>\"",
          arg = names[2], kind = "conflict")
  }
}

sfc_point_coordinates <- function(geometry, name) {
  if (!inherits(geometry, "sfc_POINT")) {
    abort("'", name, "' must hold POINT geometries, not ", class(geometry)[1],
          arg = name, kind = "type")
  }
  need_package("sf", "reading sf points")
  # No points: st_coordinates() would give a logical matrix.
  if (!length(geometry)) {
    return(list(x = numeric(0), y = numeric(0), crs = sf::st_crs(geometry)))
  }
  xy <- sf::st_coordinates(geometry)
  list(x = unname(xy[, 1]), y = unname(xy[, 2]), crs = sf::st_crs(geometry))
}

# With the points in `x`, spatstat's habit puts the next argument second:
# `y` is then that argument, which must not be given by name as well.
shifted_argument <- function(y, name_missing, name) {
  if (!name_missing) {
    abort("'x' holds the points, so the second argument is '", name, "'; '",
          name, "' was given twice", arg = name, kind = "conflict")
  }
  y
}

# Whether `x` holds the coordinates itself, so that a user who passes it
# with further positional arguments means the arguments after `y`, as
# spatstat functions take them: local_curves(X, breaks).
holds_points <- function(x) {
  inherits(x, c("ppp", "sf", "sfc", "data.frame")) || holds_container(x) ||
    (is.matrix(x) && (ncol(x) == 2L || all(c("x", "y") %in% colnames(x)))) ||
    (is.list(x) && !is.object(x) && all(c("x", "y") %in% base::names(x)))
}

# The reference systems of the points and of the window, or of each sf
# window of a list of windows per image.
check_window_crs <- function(points_crs, window) {
  windows <- if (inherits(window, c("sf", "sfc"))) {
    list(window)
  } else if (is.list(window) && !is.object(window)) {
    Filter(function(w) inherits(w, c("sf", "sfc")), window)
  }
  if (is.null(points_crs) && !length(windows)) return(invisible(TRUE))
  if (!length(windows)) windows <- list(NULL)
  for (w in windows) check_crs(points_crs, window_crs(w))
  invisible(TRUE)
}

# Planar coordinates only: lon/lat would be taken as planar, and points and
# window in different systems would not meet.
check_crs <- function(points_crs, window_crs) {
  for (crs in list(points_crs, window_crs)) {
    if (!is.null(crs) && !is.na(crs) && isTRUE(sf::st_is_longlat(crs))) {
      abort("coordinates in longitude and latitude (", crs$input, ") are not ",
            "planar: project them first, e.g. with sf::st_transform()",
            arg = if (identical(crs, points_crs)) "x" else "window",
            kind = "crs")
    }
  }
  if (!is.null(points_crs) && !is.null(window_crs) && !is.na(points_crs) &&
      !is.na(window_crs) && points_crs != window_crs) {
    abort("the points ('x', ", points_crs$input, ") and the 'window' (",
          window_crs$input, ") have different coordinate reference systems: ",
          "transform one with sf::st_transform()", arg = "window", kind = "crs")
  }
  invisible(TRUE)
}

# A per-point argument that may name a column of the input's table: a single
# string names the column, anything else is the value itself. With `only`
# set, a missing value takes the table's only column.
per_point_column <- function(value, data, name, x_name = "x", only = FALSE) {
  if (is.null(data)) return(value)
  if (is.character(value) && length(value) == 1L && nrow(data) != 1L) {
    if (!value %in% base::names(data)) {
      abort("'", name, "' = \"", value, "\" names no column of '", x_name,
            "'; its columns are ", column_list(data), arg = name)
    }
    return(data[[value]])
  }
  if (is.character(value) && length(value) == 1L && value %in% base::names(data)) {
    return(data[[value]])
  }
  if (is.null(value) && only) {
    if (ncol(data) == 1L) return(data[[1]])
    if (ncol(data) > 1L) {
      abort("'", x_name, "' has several columns (", column_list(data),
            "): name the one with the ", name, ", e.g. ", name, " = \"",
            base::names(data)[1], "\"", arg = name, kind = "missing")
    }
  }
  value
}
