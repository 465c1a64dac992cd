# Readers of the point inputs of the user functions. read_points() takes
# what the user gave as `x` (and `y`, NULL when left out) and returns plain
# coordinates, the table of per-point columns the input carries (`data`, a
# data frame or NULL) and the window the input carries (NULL if none). A new
# input type is one new method.

read_points <- function(x, y = NULL, names = c("x", "y")) {
  UseMethod("read_points")
}

#' @export
read_points.default <- function(x, y = NULL, names = c("x", "y")) {
  if (is.null(y)) {
    xy <- xy_columns(x, names[1], names[2])
    return(list(x = xy$x, y = xy$y, data = NULL, window = NULL))
  }
  list(x = x, y = y, data = NULL, window = NULL)
}

#' @export
read_points.ppp <- function(x, y = NULL, names = c("x", "y")) {
  no_second(y, names, "a ppp")
  marks <- x$marks
  data <- if (is.null(marks)) {
    NULL
  } else if (is.data.frame(marks)) {
    marks
  } else {
    data.frame(marks = marks, stringsAsFactors = FALSE)
  }
  list(x = x$x, y = x$y, data = data, window = x$window)
}

#' @export
read_points.sf <- function(x, y = NULL, names = c("x", "y")) {
  no_second(y, names, "an sf object")
  geometry <- x[[attr(x, "sf_column")]]
  xy <- sfc_point_coordinates(geometry, names[1])
  data <- as.data.frame(x, stringsAsFactors = FALSE)
  data[[attr(x, "sf_column")]] <- NULL
  list(x = xy$x, y = xy$y, data = data, window = NULL)
}

#' @export
read_points.sfc <- function(x, y = NULL, names = c("x", "y")) {
  no_second(y, names, "an sfc")
  xy <- sfc_point_coordinates(x, names[1])
  list(x = xy$x, y = xy$y, data = NULL, window = NULL)
}

#' @export
read_points.data.frame <- function(x, y = NULL, names = c("x", "y")) {
  no_second(y, names, "a data frame")
  if (all(c("x", "y") %in% base::names(x))) {
    data <- x[setdiff(base::names(x), c("x", "y"))]
    return(list(x = x[["x"]], y = x[["y"]], data = data, window = NULL))
  }
  xy <- xy_columns(x, names[1], names[2])
  list(x = xy$x, y = xy$y, data = NULL, window = NULL)
}

no_second <- function(y, names, what) {
  if (!is.null(y)) {
    arg_error("leave out '", names[2], "' when '", names[1], "' is ", what,
              "; name per-point columns with labels = \"<column>\"")
  }
}

sfc_point_coordinates <- function(geometry, name) {
  if (!inherits(geometry, "sfc_POINT")) {
    arg_error("'", name, "' must hold POINT geometries, not ",
              class(geometry)[1])
  }
  if (!requireNamespace("sf", quietly = TRUE)) {
    arg_error("reading sf points needs the sf package")
  }
  xy <- sf::st_coordinates(geometry)
  list(x = unname(xy[, 1]), y = unname(xy[, 2]))
}

# A per-point argument that may name a column of the input's table: a single
# string names the column, anything else is the value itself. With `only`
# set, a missing value takes the table's only column.
per_point_column <- function(value, data, name, x_name = "x", only = FALSE) {
  if (is.null(data)) return(value)
  if (is.character(value) && length(value) == 1L && nrow(data) != 1L) {
    if (!value %in% base::names(data)) {
      arg_error("'", name, "' = \"", value, "\" names no column of '", x_name,
                "'; its columns are ",
                if (ncol(data)) paste0('"', base::names(data), '"', collapse = ", ")
                else "none")
    }
    return(data[[value]])
  }
  if (is.character(value) && length(value) == 1L && value %in% base::names(data)) {
    return(data[[value]])
  }
  if (is.null(value) && only) {
    if (ncol(data) == 1L) return(data[[1]])
    if (ncol(data) > 1L) {
      arg_error("'", x_name, "' has several columns (",
                paste0('"', base::names(data), '"', collapse = ", "),
                "): name the one with the ", name, ", e.g. ", name, " = \"",
                base::names(data)[1], "\"")
    }
  }
  value
}
