# Readers of the containers a cohort is usually held in: Bioconductor's
# SingleCellExperiment (and whatever extends it) and DataFrame, spatstat's
# solist, lists of ppp and hyperframes. Each gives the same record as the
# other read_points() methods, with the cell ids (`ids`) and, where the
# container itself says which image a point belongs to, the per-point
# `image` and the image-level `images` table. The classes come from
# suggested packages: the methods are registered by class name, and S3
# dispatch on an S4 object follows its S4 superclasses, so a subclass (a
# SpatialExperiment, say) finds them too.

#' @export
read_points.SingleCellExperiment <- function(x, y = NULL, names = c("x", "y"),
                                             coords = NULL) {
  no_second(y, names, "a SingleCellExperiment")
  need_package("SummarizedExperiment", "reading a SingleCellExperiment")
  data <- bioc_data_frame(SummarizedExperiment::colData(x))
  ids <- colnames(x)
  spatial <- if (is.null(coords)) spatial_coordinates(x)
  if (!is.null(spatial)) {
    return(points_read(spatial[, 1], spatial[, 2], data, ids = ids))
  }
  cols <- if (is.null(coords)) c("x", "y") else
    check_coords(coords, data, names[1])
  absent <- setdiff(cols, base::names(data))
  if (length(absent)) {
    abort("'", names[1], "' is a SingleCellExperiment without the coordinate ",
          "column \"", absent[1], "\" in its colData (columns ",
          column_list(data), "): name the two with coords = c(\"X\", \"Y\")",
          arg = "coords", kind = "missing")
  }
  points_read(data[[cols[1]]], data[[cols[2]]],
              data[setdiff(base::names(data), cols)], ids = ids)
}

# A SpatialExperiment keeps its coordinates apart from colData. An object
# of that class comes with its package loaded; without it, its accessor is
# not there to call.
spatial_coordinates <- function(x) {
  if (!methods::is(x, "SpatialExperiment") ||
      !isNamespaceLoaded("SpatialExperiment")) {
    return(NULL)
  }
  xy <- getExportedValue("SpatialExperiment", "spatialCoords")(x)
  if (is.null(xy) || ncol(xy) < 2L) return(NULL)
  xy
}

#' @export
read_points.DataFrame <- function(x, y = NULL, names = c("x", "y"),
                                  coords = NULL) {
  read_points(bioc_data_frame(x), y, names, coords)
}

# An S4Vectors DataFrame as a data frame, column by column: only columns
# with one plain value per row can be per-point columns; nested tables and
# list columns are left out. Row names stay, as the ids.
bioc_data_frame <- function(x) {
  n <- nrow(x)
  columns <- lapply(seq_len(ncol(x)), function(j) x[[j]])
  names(columns) <- colnames(x)
  plain <- vapply(columns, function(v) {
    is.atomic(v) && is.null(dim(v)) && length(v) == n
  }, logical(1))
  out <- columns[plain]
  rows <- rownames(x)
  attr(out, "row.names") <- if (is.null(rows)) .set_row_names(n) else rows
  class(out) <- "data.frame"
  out
}

#' @export
read_points.solist <- function(x, y = NULL, names = c("x", "y"),
                               coords = NULL) {
  no_second(y, names, "a list of patterns")
  read_pattern_list(unclass(x), base::names(x), names[1])
}

#' @export
read_points.list <- function(x, y = NULL, names = c("x", "y"), coords = NULL) {
  if (length(x) && any(vapply(x, inherits, logical(1), "ppp"))) {
    no_second(y, names, "a list of patterns")
    return(read_pattern_list(x, base::names(x), names[1]))
  }
  read_points.default(x, y, names, coords)
}

#' @export
read_points.hyperframe <- function(x, y = NULL, names = c("x", "y"),
                                   coords = NULL) {
  no_second(y, names, "a hyperframe")
  h <- unclass(x)
  column <- h$vname[h$vclass == "ppp"]
  if (length(column) != 1L) {
    abort("'", names[1], "' must be a hyperframe with one column of ppp ",
          "patterns, one per image, not ", length(column), arg = names[1],
          kind = "type")
  }
  patterns <- unclass(h$hypercolumns[[column]])
  ids <- row.names(h$df)
  if (is.null(ids)) ids <- as.character(seq_len(h$ncases))
  # The other plain columns are data about each image; columns of other
  # objects (windows, images of pixels) are not.
  level <- h$df[setdiff(base::names(h$df), "image")]
  read_pattern_list(patterns, ids, names[1], level)
}

# A list of ppp, one per image, named by the ids: their points one after
# the other, their marks the per-point columns, their windows the list of
# windows by image, and `level` (a data frame of one row per image, or
# NULL) the image-level data.
read_pattern_list <- function(patterns, ids, name, level = NULL) {
  if (!length(patterns)) {
    abort("'", name, "' holds no patterns", arg = name, kind = "shape")
  }
  not_ppp <- which(!vapply(patterns, inherits, logical(1), "ppp"))
  if (length(not_ppp)) {
    abort("element ", not_ppp[1], " of '", name, "' is ",
          describe(patterns[[not_ppp[1]]]), ", not a ppp", arg = name,
          kind = "type")
  }
  if (is.null(ids) || anyNA(ids) || any(ids == "")) {
    abort("the patterns of '", name, "' must be named by image id, e.g. ",
          "names(", name, ") <- c(\"A\", \"B\")", arg = name, kind = "image")
  }
  if (anyDuplicated(ids)) {
    abort("'", name, "' names two patterns \"", ids[anyDuplicated(ids)],
          "\": each image id once", arg = name, kind = "image")
  }
  parts <- lapply(patterns, read_points.ppp)
  n <- vapply(parts, function(p) length(p$x), integer(1))
  marked <- !vapply(parts, function(p) is.null(p$data), logical(1))
  data <- NULL
  if (any(marked)) {
    if (!all(marked)) {
      abort("pattern \"", ids[which(!marked)[1]], "\" of '", name, "' has no ",
            "marks while others have", arg = name, kind = "shape")
    }
    columns <- lapply(parts, function(p) base::names(p$data))
    odd <- which(!vapply(columns, identical, logical(1), columns[[1]]))
    if (length(odd)) {
      abort("pattern \"", ids[odd[1]], "\" of '", name, "' has other marks ",
            "than pattern \"", ids[1], "\"", arg = name, kind = "shape")
    }
    data <- do.call(rbind, c(unname(lapply(parts, `[[`, "data")),
                             list(make.row.names = FALSE)))
  }
  images <- data.frame(image = ids, stringsAsFactors = FALSE)
  if (!is.null(level) && ncol(level)) {
    images <- cbind(images, level, stringsAsFactors = FALSE)
    rownames(images) <- NULL
  }
  windows <- stats::setNames(lapply(parts, `[[`, "window"), ids)
  # Point ids from the marks' row names, where every pattern has them and
  # they tell all points apart.
  point_ids <- unlist(lapply(parts, `[[`, "ids"), use.names = FALSE)
  if (length(point_ids) != sum(n) || anyDuplicated(point_ids)) point_ids <- NULL
  points_read(unlist(lapply(parts, `[[`, "x"), use.names = FALSE),
              unlist(lapply(parts, `[[`, "y"), use.names = FALSE), data,
              windows, ids = point_ids,
              image = factor(rep.int(ids, n), levels = ids), images = images)
}

# Whether `x` is one of the containers above, for positional arguments.
holds_container <- function(x) {
  inherits(x, c("solist", "hyperframe")) ||
    (isS4(x) && (methods::is(x, "SingleCellExperiment") ||
                   methods::is(x, "DataFrame"))) ||
    (is.list(x) && !is.object(x) && length(x) > 0L &&
       any(vapply(x, inherits, logical(1), "ppp")))
}

#' The image table of a cohort
#'
#' One row per image, in the order of `ids`: the id, then the image-level
#' data the container gave (a hyperframe's columns), then every column of
#' the per-point table that is constant within each image, except those the
#' call used as per-point arguments.
#' @noRd
image_table <- function(ids, groups, data = NULL, given = NULL,
                        used = character(0)) {
  out <- data.frame(image = as.character(ids), stringsAsFactors = FALSE)
  if (!is.null(given)) {
    at <- match(out$image, as.character(given$image))
    for (name in setdiff(base::names(given), "image")) out[[name]] <- given[[name]][at]
  }
  if (is.null(data) || !ncol(data) || !length(groups)) return(out)
  n <- nrow(data)
  first <- vapply(groups, `[`, integer(1), 1L)
  code <- integer(n)
  code[unlist(groups, use.names = FALSE)] <- rep.int(seq_along(groups),
                                                     lengths(groups))
  for (name in setdiff(base::names(data), c(used, base::names(out)))) {
    v <- data[[name]]
    if (!is.atomic(v) || !is.null(dim(v)) || length(v) != n) next
    head <- v[first]
    each <- head[code]
    same <- (is.na(v) & is.na(each)) | (!is.na(v) & !is.na(each) & v == each)
    if (all(same)) out[[name]] <- head
  }
  rownames(out) <- NULL
  out
}

#' The image table of a result
#'
#' Results computed with images (`local_curves(image = )`, its
#' `summary()`, `relabel_test(image = )`, `cross_curves(image = )`,
#' `curve_regions()` of such curves) carry one row per image: the column
#' `image` (the ids, as character, in the order of the result's images),
#' then the image-level data of the input: the columns of its per-point
#' table that are constant within each image (patient, condition, stain,
#' ...) and the other columns of a hyperframe.
#'
#' @param x A result of the package.
#' @return A data frame, or `NULL` for a result without images.
#' @export
#' @examples
#' cells <- data.frame(x = runif(200, 0, 10), y = runif(200, 0, 10),
#'                     type = sample(c("a", "b"), 200, TRUE),
#'                     slide = rep(c("s1", "s2"), each = 100),
#'                     patient = rep(c("p1", "p2"), each = 100))
#' curves <- local_curves(cells, breaks = c(0, 1, 2), labels = "type",
#'                        image = "slide", area = 100)
#' images(curves)
images <- function(x) {
  if (is.list(x)) .subset2(x, "images") else NULL
}

# Per-image rows of a long table with the image data beside the id.
add_image_columns <- function(out, images) {
  if (is.null(images) || ncol(images) < 2L || is.null(out$image)) return(out)
  at <- match(as.character(out$image), images$image)
  extra <- images[at, setdiff(base::names(images), c("image", base::names(out))),
                  drop = FALSE]
  if (!ncol(extra)) return(out)
  where <- match("image", base::names(out))
  out <- cbind(out[seq_len(where)], extra, out[-seq_len(where)])
  rownames(out) <- NULL
  out
}

# The names of the image data, where there are any, for print methods.
print_image_data <- function(images) {
  columns <- setdiff(base::names(images), "image")
  if (length(columns)) {
    cat("image data: ", short_list(columns, 6L), " (see images())\n", sep = "")
  }
  invisible()
}

# The image data of one image for a heading: " (patient P01, condition
# responder)", or "" without any.
image_data_text <- function(images, id) {
  columns <- setdiff(base::names(images), "image")
  if (!length(columns)) return("")
  row <- images[match(id, images$image), columns, drop = FALSE]
  paste0(" (", paste(columns, vapply(row, function(v) as.character(v), ""),
                     collapse = ", "), ")")
}

# The image table restricted to some images, in their order.
image_rows <- function(images, ids) {
  if (is.null(images)) return(NULL)
  out <- images[match(as.character(ids), images$image), , drop = FALSE]
  rownames(out) <- NULL
  out
}

# A tessellation, or the list its tiles() gives, is a list of windows named
# by tile.
tile_windows <- function(window) {
  if (inherits(window, "tess")) {
    need_package("spatstat.geom", "a tessellation as windows")
    window <- spatstat.geom::tiles(window)
  }
  if (inherits(window, "solist")) window <- unclass(window)
  window
}

# Without images, a tessellation has no one window to give.
#' @export
window_rings.tess <- function(window, name) {
  abort("'", name, "' is a tessellation: its tiles are the windows of ",
        "images named like them; give 'image' with the tile of every point",
        arg = name, kind = "window")
}
