#' Local curves result
#'
#' Wraps the values of the local curve routines into a `"local_curves"`
#' object, with what is needed to read them.
#'
#' @param result A list: `value`, an array of points x labels x bins with
#'   its dimnames set, and the logical flags `point_used`, `bin_used`,
#'   `label_used` (or, as the routines name them, `cell`, `bin`, `type`).
#' @param own_label A factor with each point's own label, or `NULL` when the
#'   labels were a membership matrix.
#' @param breaks,radii The bin edges and the radius of each bin.
#' @param transform The transform of the values.
#' @param complete Whether every entry holds a value.
#' @param image `NULL`, or one image id per point.
#' @param x,y `NULL`, or the point coordinates (for maps).
#' @param edge_correction `"share"` or `"none"`, and `n_segments`.
#' @param area,label_rate The window area and the rates used: numbers, or
#'   per image a named vector and an images x labels matrix.
#' @param n_outside The number of points outside their window.
#' @param window `NULL`, a `tw_window`, or per image a list of them.
#' @param intensity Whether neighbours counted over their label's intensity
#'   (the rates are then 1).
#' @param columns `NULL` (a column for every label), or the label index of
#'   each column of `value`, when only some neighbour labels were computed.
#' @param images `NULL`, or the image table (see [images()]).
#' @return An object of class `"local_curves"`.
#' @noRd
new_local_curves <- function(result, own_label, breaks, radii, transform,
                             complete, image = NULL, x = NULL, y = NULL,
                             edge_correction = "none", n_segments = NULL,
                             area = NULL, label_rate = NULL, n_outside = 0L,
                             window = NULL, intensity = FALSE,
                             images = NULL, columns = NULL) {
  flags <- c(point_used = "cell", bin_used = "bin", label_used = "type")
  out <- list(value = result$value)
  for (flag in names(flags)) {
    out[[flag]] <- if (!is.null(result[[flag]])) result[[flag]] else
      result[[flags[[flag]]]]
  }
  out$r <- radii
  out$breaks <- breaks
  out$transform <- transform
  out$complete <- complete
  out$own_label <- own_label
  out$image <- image
  out$x <- x
  out$y <- y
  out$edge_correction <- edge_correction
  out$n_segments <- n_segments
  out$area <- area
  out$label_rate <- label_rate
  out$n_outside <- n_outside
  out$window <- window
  out$intensity <- intensity
  out$images <- images
  out$columns <- columns
  class(out) <- "local_curves"
  out
}

# The flags had the routines' names before; those still answer.
#' @export
`$.local_curves` <- function(x, name) {
  renamed <- c(cell = "point_used", bin = "bin_used", type = "label_used")
  if (name %in% names(renamed)) {
    warn("'$", name, "' of local curves is now '$", renamed[[name]], "'",
         arg = name, kind = "deprecated")
    name <- renamed[[name]]
  }
  .subset2(x, name)
}

transform_titles <- c(
  sqrt_difference = "sqrt(observed) - sqrt(expected)",
  standardised = "(observed - expected) / sqrt(expected)",
  L_minus_r = "L(r) - r",
  count = "observed count")

transform_title <- function(transform) {
  title <- transform_titles[transform]
  if (is.na(title)) transform else unname(title)
}

curves_dim <- function(object) {
  d <- dim(object$value)
  list(points = d[1], labels = d[2], bins = d[3])
}

short_list <- function(v, max = 8L) {
  v <- as.character(v)
  if (length(v) > max) v <- c(v[seq_len(max - 1L)], "...", v[length(v)])
  paste(v, collapse = ", ")
}

# Labels that occur: own labels some point carries (membership labels: that
# took part in a pair), so that tables and panels follow the data, not the
# number of levels.
occurring_labels <- function(object) {
  if (!is.null(object$own_label)) {
    present <- tabulate(object$own_label, nlevels(object$own_label)) > 0
    # With some neighbour labels only, `columns` gives the label of each.
    if (!is.null(object$columns)) return(which(present[object$columns]))
    return(which(present))
  }
  which(object$label_used)
}

#' Methods for local curves
#'
#' [local_curves()] returns an object of class `"local_curves"`: a list whose
#' `value` is the array of points x labels x bins, with the flags
#' `point_used`, `bin_used` and `label_used`, the radii `r`, the `breaks`,
#' the `transform`, whether the values are `complete`, each point's
#' `own_label` (`NULL` for membership labels), the coordinates `x` and `y`,
#' each point's `image` where there are images, and how the expected values
#' were formed (`edge_correction`, `area`, `label_rate`).
#'
#' `summary()` averages the values over the points of each own label
#' (rows) for every neighbour label (columns) and radius, leaving out `NA`
#' values; with membership labels the average is over all points. Only
#' labels that occur get rows and columns. With `by = "image"` it averages
#' within each image. The values of a point whose image has no point of a
#' neighbour label compare nothing with nothing and are left out of the
#' means towards that label (as 0 they would read as "as expected"): an
#' image without that label has `NA` means towards it, and the means over
#' a cohort are over the images that have it. Membership labels have no
#' such count and keep every value. The image data of the curves (see
#' [images()]) come along as `$images`. `x[i]` keeps the points `i` (indices, a logical
#' vector or point names), and `x[image = ]`, `x[own_label = ]` those of
#' some images or own labels, as a `"local_curves"` object.
#' `as.data.frame()` gives one row per point, label and bin, `as.matrix()`
#' one row per point. `plot()` draws
#' the means against `r`, one panel per own label, each neighbour label in
#' its colour ([label_colours()]), with a dashed line where the mean lies
#' under complete spatial randomness at the labels' rates: the expected
#' count for counts, `E sqrt(N) - sqrt(m)` (slightly below 0, for a Poisson
#' count `N` of mean `m`, edges left aside) for the square-root
#' difference, 0 for the standardised one; for `"L_minus_r"` and with
#' intensities the line is the zero of the difference, and says so; with `map`, it maps
#' one bin's values at the points, one panel per neighbour label, inside the
#' window's outline.
#'
#' @param x,object A `"local_curves"` object (for `print.summary...`, its
#'   summary).
#' @param digits Digits of the printed means.
#' @param by `"own_label"` for the means of each own label over all points,
#'   `"image"` for those within each image.
#' @param i Points to keep: indices, a logical vector or point names; the
#'   points come in the order given, repeats included, as base R indexes.
#' @param image In `[`, the images whose points to keep; in `plot()` with
#'   `map`, the one image whose points are drawn (the first by default).
#' @param own_label In `[`, the own labels whose points to keep.
#' @param row.names,optional Ignored; there for the generic.
#' @param map `NULL` for the mean curves, or the bin to map: one of the
#'   radii `r`, or else a bin index.
#' @param labels Neighbour labels to draw (names or indices); all that occur
#'   by default.
#' @param col Colours: of the curves, one per neighbour label, or of the map,
#'   a palette from low to high values.
#' @param zlim The range of the map's colour scale: two numbers shared by
#'   all panels, `"panel"` for a scale of each panel's own (a rare label's
#'   values then keep their contrast), or `NULL` (the default) for one scale
#'   over all panels. Points without a value (outside the window) are grey.
#' @param layout `NULL` (the default) draws the panels into the next figure
#'   region: the next cell of a layout set with `par(mfrow = )` or
#'   [graphics::layout()] (one call, one panel set, the layout left as it
#'   is), or else a new page; `TRUE` takes the whole page even where a
#'   layout is set (and sets the layout back after); `FALSE` is the
#'   default's behaviour.
#' @param units The unit of distance for the axes; by default that of the
#'   points' `ppp` (its `unitname`), if any.
#' @param col_by For curves of a cohort: draw one curve per image (its
#'   mean over the points of each own label), a panel per own and neighbour
#'   label, coloured by a group of the images: the name of a column of the
#'   images' table ([images()]), or a vector of groups named by image id.
#' @param ... For `plot()`, graphical parameters (`main`, `xlab`, `ylab`,
#'   `ylim`, `lty`, `lwd`, `pch`, `cex`, ...) that replace the defaults of
#'   the plotting calls.
#' @return `summary()`: an object of class `"summary.local_curves"`, a list
#'   with `mean`, an array of own labels x neighbour labels x radii (with
#'   `by = "image"`, images x own labels x neighbour labels x radii), `n`,
#'   the number of points of each own label (per image: a matrix), `n_na`,
#'   the number of `NA` values left out, and `r`, `transform`, `complete`,
#'   `by`, and by image `images`. Its `as.data.frame()` is the long form:
#'   `image` and the image data (by image), `own_label`, `label`, `r`,
#'   `mean` and `n`. `as.matrix()` of the curves: points x (label, bin),
#'   columns named `label@r`, the labels varying fastest, with the point
#'   ids as row names, as `reducedDim(sce, "local_curves") <-` takes it.
#'   `as.data.frame()` of the curves: a data frame with columns `point` (the point
#'   names, or row numbers), `x`, `y`, `own_label` and `image` where the
#'   result has them, `label`, `r` and `value`. `print()` and `plot()` return
#'   their argument invisibly.
#' @seealso [local_curves()]
#' @name local_curves_methods
#' @examples
#' curves <- local_curves(tissue_cells$x, tissue_cells$y, tissue_cells$type,
#'                        breaks = seq(0, 60, by = 20), window = tissue_window)
#' curves
#' summary(curves)
#' head(as.data.frame(curves))
#' tumour <- curves[own_label = "tumour"]
#' plot(curves, main = "Tissue section")
#' plot(curves, map = 40, labels = "T cell")
NULL

#' @rdname local_curves_methods
#' @export
print.local_curves <- function(x, digits = 3, ...) {
  digits <- check_digits(digits)
  d <- curves_dim(x)
  cat(sprintf("Local curves: %d points x %d labels x %d bins\n",
              d$points, d$labels, d$bins))
  cat("values: ", transform_title(x$transform),
      if (isTRUE(x$complete)) "" else " (NA where nothing was computed)", "\n",
      sep = "")
  cat("labels: ", short_list(dimnames(x$value)[[2]]), "\n", sep = "")
  cat("r:      ", short_list(radius_names(x$r)), "\n", sep = "")
  print_expected(x)
  if (!is.null(x$image)) {
    ids <- unique(x$image)
    cat(sprintf("images: %d (%s)\n", length(ids), short_list(ids, 5L)))
    print_image_data(x$images)
  }
  if (isTRUE(x$n_outside > 0)) {
    cat(sprintf("%d points outside the window have NA values\n", x$n_outside))
  }
  if (d$points > 0L && d$bins > 0L && d$labels > 0L) {
    s <- summary(x)
    last <- d$bins
    cat(sprintf("mean values at r = %s, own label (rows) by neighbour label:\n",
                radius_names(x$r)[last]))
    print(round(slab_matrix(s$mean[, , last, drop = FALSE]), digits))
    if (s$n_na > 0) {
      cat(sprintf("%.0f of %.0f values are NA\n", s$n_na, prod(unlist(d))))
    }
  }
  invisible(x)
}

# How the expected values were formed: the correction, the area, the rates.
print_expected <- function(x) {
  if (is.null(x$edge_correction)) return(invisible())
  cat("edge correction: ", if (identical(x$edge_correction, "share"))
    sprintf("share of each disc polygon (%d vertices) inside the window",
            x$n_segments) else "none", "\n", sep = "")
  if (length(x$area) == 1L) {
    cat("window area: ", format(x$area, digits = 6), "\n", sep = "")
  } else if (length(x$area)) {
    cat("window area per image: ", format(min(x$area), digits = 4), " to ",
        format(max(x$area), digits = 4), "\n", sep = "")
  }
  if (isTRUE(x$intensity)) {
    cat("label rates: none; each neighbour counts weight / intensity of its",
        "label at it\n")
    return(invisible())
  }
  rate <- x$label_rate
  if (is.null(rate)) return(invisible())
  names <- dimnames(x$value)[[2]]
  if (is.matrix(rate)) {
    cat("label rates: per image, in $label_rate\n")
  } else {
    shown <- occurring_labels(x)
    cat("label rates: ", short_list(paste(names[shown], format(rate[shown],
                                                               digits = 3)), 6L),
        "\n", sep = "")
  }
  invisible()
}

#' @rdname local_curves_methods
#' @export
summary.local_curves <- function(object, by = c("own_label", "image"), ...) {
  by <- if (missing(by)) "own_label" else summary_by(by)
  v <- object$value
  d <- dim(v)
  labels <- occurring_labels(object)
  own <- if (is.null(object$own_label)) factor(rep("all", d[1])) else
    droplevels(object$own_label)
  image <- NULL
  if (by == "image") {
    if (is.null(object$image)) {
      abort("summary(by = \"image\") needs curves of a cohort (with 'image')",
            arg = "by", kind = "conflict")
    }
    image <- factor(object$image)
  }
  # Image and own label as one code, not pasted: ids and labels may hold
  # any character.
  group <- if (is.null(image)) own else
    as.integer(image) + nlevels(image) * (as.integer(own) - 1L)
  # rowsum sums each group for every label at once. The points come in
  # blocks of rows, so that the scratch stays small and values on disk are
  # read once, in pieces; each block's sums go on from the last block's, in
  # the points' order, so they are the bits of one sum over all points.
  sums <- counts <- vector("list", d[3])
  n_na <- 0
  lacking <- lacking_labels(object, labels)
  for (at in row_blocks(d[1], length(labels) * d[3])) {
    chunk <- value_rows(v, at, labels)
    for (m in seq_len(d[3])) {
      slab <- matrix(chunk[, , m], length(at), length(labels))
      known <- !is.na(slab)
      n_na <- n_na + (length(slab) - sum(known))
      if (!is.null(lacking)) {
        known <- known & !lacking$absent[lacking$image[at], , drop = FALSE]
      }
      slab[!known] <- 0
      sums[[m]] <- rowsum_on(sums[[m]], slab, group[at])
      counts[[m]] <- rowsum_on(counts[[m]], known + 0, group[at])
    }
  }
  groups <- if (d[3]) rownames(sums[[1]]) else character(0)
  means <- mapply(function(s, k) ifelse(k == 0, NA_real_, s / k), sums, counts)
  # Without points there are no groups, and mapply() gives an empty list.
  if (!length(groups)) means <- numeric(0)
  label_names <- dimnames(v)[[2]][labels]
  r <- radius_names(object$r)
  mean <- array(means, c(length(groups), length(labels), d[3]))
  if (is.null(image)) {
    dimnames(mean) <- list(own_label = groups, label = label_names, r = r)
    n <- c(table(own))
  } else {
    code <- as.integer(groups) - 1L
    ids <- levels(image)
    owns <- levels(own)
    full <- array(NA_real_, c(length(ids), length(owns), length(labels), d[3]),
                  list(image = ids, own_label = owns, label = label_names, r = r))
    at <- cbind(code %% length(ids) + 1L, code %/% length(ids) + 1L)
    for (m in seq_len(d[3])) for (k in seq_along(labels)) {
      full[cbind(at, k, m)] <- mean[, k, m]
    }
    mean <- full
    n <- unclass(table(image = image, own_label = own))
  }
  structure(list(mean = mean, n = n, n_na = n_na, r = object$r,
                 transform = object$transform, complete = object$complete,
                 by = by, images = if (!is.null(image))
                   image_rows(object$images, levels(image))),
            class = "summary.local_curves")
}

# Rows 1..n in blocks of about 2^22 values of `width` columns each (one
# empty block without rows, so that sums over none are still formed).
row_blocks <- function(n, width) {
  if (!n) return(list(integer(0)))
  size <- max(1, floor(4194304 / max(1, width)))
  starts <- seq(1, n, by = size)
  lapply(starts, function(s) s:min(n, s + size - 1))
}

# The values of points `at`, labels and bins (all when NULL) as an ordinary
# array: read from disk when the values are a DelayedArray.
value_rows <- function(v, at, labels = NULL, bins = NULL) {
  # A worker that got the array from elsewhere may not have its methods yet.
  if (!is.array(v)) requireNamespace("HDF5Array", quietly = TRUE)
  d <- dim(v)
  if (is.null(labels)) labels <- seq_len(d[2])
  if (is.null(bins)) bins <- seq_len(d[3])
  out <- v[at, labels, bins, drop = FALSE]
  if (!is.array(out) || !is.double(out)) {
    out <- array(as.double(as.array(out)), dim(out), dimnames(out))
  }
  out
}

# rowsum() of x by group, going on from `sums`, an earlier rowsum() by the
# same kind of group: its rows come first and add to nothing, so each sum
# receives the earlier total, then the new rows in order.
rowsum_on <- function(sums, x, group) {
  if (is.null(sums)) return(rowsum(x, group, reorder = TRUE))
  before <- rownames(sums)
  before <- if (is.factor(group)) factor(before, levels(group)) else
    as.integer(before)
  rowsum(rbind(unname(sums), x), c(before, group), reorder = TRUE)
}

# The own labels x labels table of one radius, a matrix also with one row
# or one column.
slab_matrix <- function(slab) {
  matrix(slab, dim(slab)[1], dim(slab)[2], dimnames = dimnames(slab)[1:2])
}

# Which images lack which of the value columns `labels` (`absent`, images x
# labels, and each point's image code), NULL when none does: values towards
# a label an image lacks compare nothing with
# nothing, and averaged in as 0 they would read as "as expected". Own
# labels only; memberships have no count of points per label.
lacking_labels <- function(object, labels) {
  if (is.null(object$image) || is.null(object$own_label)) return(NULL)
  image <- factor(object$image)
  of <- if (is.null(object$columns)) labels else object$columns[labels]
  count <- unclass(table(image, object$own_label))[, of, drop = FALSE]
  if (all(count > 0)) return(NULL)
  # Per image, not per point: the points' rows are taken a block at a time.
  list(absent = count == 0, image = as.integer(image))
}

# `by` as match.arg() reads it (a prefix will do), refused by name otherwise.
summary_by <- function(by) {
  choices <- c("own_label", "image")
  at <- if (is.character(by) && length(by) == 1L) pmatch(by, choices)
  if (!length(at) || is.na(at)) check_choice(by, "by", choices)
  choices[at]
}

#' @rdname local_curves_methods
#' @export
print.summary.local_curves <- function(x, digits = 3, ...) {
  digits <- check_digits(digits)
  cat("Mean local curve values (", transform_title(x$transform), ")\n", sep = "")
  r <- radius_names(x$r)
  if (identical(x$by, "image")) {
    cat("by image, own label (rows) and neighbour label (columns)\n")
    last <- length(r)
    for (id in dimnames(x$mean)[[1]]) {
      cat(sprintf("\nimage %s%s, r = %s\n", id, image_data_text(x$images, id),
                  r[last]))
      print(round(x$mean[id, , , last, drop = FALSE][1, , , 1], digits))
    }
  } else {
    cat("by own label (rows) and neighbour label (columns)\n")
    cat("points per own label: ",
        paste(names(x$n), x$n, sep = " ", collapse = ", "), "\n", sep = "")
    for (m in seq_along(r)) {
      cat(sprintf("\nr = %s\n", r[m]))
      print(round(slab_matrix(x$mean[, , m, drop = FALSE]), digits))
    }
  }
  if (x$n_na > 0) cat(sprintf("\n%.0f values are NA and left out\n", x$n_na))
  invisible(x)
}

#' @rdname local_curves_methods
#' @export
`[.local_curves` <- function(x, i, image = NULL, own_label = NULL) {
  n <- dim(x$value)[1]
  # The points in the order `i` gives them, repeats included, as base R
  # indexes; `image` and `own_label` then keep those they name.
  at <- if (missing(i)) seq_len(n) else point_selection(i, n, dimnames(x$value)[[1]])
  keep <- rep(TRUE, n)
  if (!is.null(image)) {
    if (is.null(x$image)) {
      abort("these curves have no images to choose from", arg = "image",
            kind = "conflict")
    }
    image <- chosen_image_ids(image)
    unknown <- setdiff(image, as.character(x$image))
    if (length(unknown)) {
      abort("'image' names no image of the curves: ", short_list(unknown),
            arg = "image")
    }
    keep <- keep & as.character(x$image) %in% image
  }
  if (!is.null(own_label)) {
    if (is.null(x$own_label)) {
      abort("curves of membership labels have no own labels to choose from",
            arg = "own_label", kind = "conflict")
    }
    unknown <- setdiff(as.character(own_label), levels(x$own_label))
    if (length(unknown)) {
      abort("'own_label' names no label of the curves: ", short_list(unknown),
            arg = "own_label")
    }
    keep <- keep & as.character(x$own_label) %in% as.character(own_label)
  }
  at <- at[keep[at]]
  out <- unclass(x)
  out$value <- x$value[at, , , drop = FALSE]
  out$point_used <- x$point_used[at]
  for (field in c("own_label", "image", "x", "y")) {
    if (!is.null(out[[field]])) out[[field]] <- out[[field]][at]
  }
  if (!is.null(x$image)) {
    ids <- unique(as.character(out$image))
    if (length(x$area) > 1L) out$area <- x$area[ids]
    if (is.matrix(x$label_rate)) out$label_rate <- x$label_rate[ids, , drop = FALSE]
    if (!inherits(x$window, "tw_window") && !is.null(x$window)) {
      out$window <- x$window[ids]
    }
    if (!is.null(x$images)) {
      out$images <- x$images[x$images$image %in% ids, , drop = FALSE]
      rownames(out$images) <- NULL
    }
  }
  class(out) <- "local_curves"
  out
}

point_selection <- function(i, n, names) {
  if (is.logical(i)) {
    if (length(i) != n || anyNA(i)) {
      abort("a logical 'i' must have one TRUE or FALSE per point (", n, ")",
            arg = "i", kind = "shape")
    }
    return(which(i))
  }
  if (is.character(i)) {
    at <- match(i, names)
    if (anyNA(at)) {
      abort("'i' names no point of the curves: ", short_list(i[is.na(at)]),
            arg = "i")
    }
    i <- at
  }
  if (!is_number(i) || anyNA(i) || any(abs(i) > n) || any(i != round(i)) ||
      (any(i < 0) && any(i > 0))) {
    abort("'i' must hold point indices in 1..", n, " (or only negative ",
          "ones, for the points to leave out), a logical vector or point ",
          "names", arg = "i")
  }
  if (any(i < 0)) return(seq_len(n)[i])
  as.integer(i[i != 0])
}

#' @rdname local_curves_methods
#' @export
as.data.frame.local_curves <- function(x, row.names = NULL, optional = FALSE,
                                       ...) {
  d <- dim(x$value)
  names <- dimnames(x$value)
  point <- if (is.null(names[[1]])) seq_len(d[1]) else names[[1]]
  per_entry <- d[2] * d[3]
  out <- data.frame(point = rep.int(point, per_entry), stringsAsFactors = FALSE)
  if (!is.null(x$x)) {
    out$x <- rep.int(x$x, per_entry)
    out$y <- rep.int(x$y, per_entry)
  }
  if (!is.null(x$own_label)) out$own_label <- rep.int(x$own_label, per_entry)
  if (!is.null(x$image)) out$image <- rep.int(x$image, per_entry)
  out$label <- structure(rep(rep(seq_len(d[2]), each = d[1]), d[3]),
                         levels = names[[2]], class = "factor")
  out$r <- rep(x$r[seq_len(d[3])], each = d[1] * d[2])
  out$value <- as.vector(x$value)
  out
}

#' @rdname local_curves_methods
#' @export
as.data.frame.summary.local_curves <- function(x, row.names = NULL,
                                               optional = FALSE, ...) {
  mean <- x$mean
  d <- dim(mean)
  names <- lapply(dimnames(mean), as.character)
  index <- function(k) rep(rep(seq_len(d[k]), each = prod(d[seq_len(k - 1)])),
                           length.out = prod(d))
  out <- data.frame(row.names = seq_len(prod(d)))
  at <- 0L
  if (identical(x$by, "image")) {
    out$image <- names[[1]][index(1)]
    at <- 1L
  }
  own <- index(at + 1L)
  label <- index(at + 2L)
  out$own_label <- factor(names[[at + 1L]][own], levels = names[[at + 1L]])
  out$label <- factor(names[[at + 2L]][label], levels = names[[at + 2L]])
  out$r <- x$r[index(at + 3L)]
  out$mean <- as.vector(mean)
  out$n <- if (at) as.vector(x$n[cbind(index(1), own)]) else
    unname(x$n[names[[1]]][own])
  rownames(out) <- NULL
  add_image_columns(out, x$images)
}

#' @rdname local_curves_methods
#' @export
as.matrix.local_curves <- function(x, ...) {
  v <- x$value
  d <- dim(v)
  names <- dimnames(v)
  columns <- list(names[[1]], paste(rep(names[[2]], d[3]),
                                    rep(names[[3]], each = d[2]), sep = "@"))
  # A matrix is in memory: values on disk are read.
  if (!is.array(v)) v <- as.array(v)
  # Points by (label, bin), labels varying fastest within each bin, as the
  # array lies in memory, so no values move.
  dim(v) <- c(d[1], d[2] * d[3])
  dimnames(v) <- columns
  v
}
