# Coordinates given as one object when the second argument is missing:
# the columns `coords` names, else columns or elements named x and y, else
# the two columns of a two-column matrix or data frame. `first` and
# `second` name the caller's arguments in the error.
xy_columns <- function(p, first, second, coords = NULL) {
  if (!is.null(coords) && (is.matrix(p) || is.data.frame(p))) {
    cols <- check_coords(coords, as.data.frame(p), first)
    return(list(x = p[, cols[1]], y = p[, cols[2]]))
  }
  if (is.matrix(p) && all(c("x", "y") %in% colnames(p))) {
    return(list(x = p[, "x"], y = p[, "y"]))
  }
  if (is.list(p) && all(c("x", "y") %in% names(p))) {
    return(list(x = p[["x"]], y = p[["y"]]))
  }
  if (is.data.frame(p) && ncol(p) == 2) {
    return(list(x = p[[1]], y = p[[2]]))
  }
  if (is.matrix(p) && ncol(p) == 2) {
    return(list(x = p[, 1], y = p[, 2]))
  }
  abort("without '", second, "', '", first, "' must be a two-column matrix ",
        "or data frame, or hold columns or elements named 'x' and 'y' (or ",
        "name them with coords = c(\"X\", \"Y\"))", arg = first,
        kind = "missing")
}
