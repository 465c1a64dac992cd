#' Local curves result
#'
#' Wraps the list a local curves routine returns into a `"local_curves"`
#' object. The value array and the flags stay where they were (`$value`,
#' `$cell`, `$bin`, `$type`); the object adds what is needed to read them.
#'
#' @param result The routine's list: `value`, an array of points x labels x
#'   bins with its dimnames set, and the logical flags `cell`, `bin`, `type`.
#' @param own_label A factor with each point's own label, or `NULL` when the
#'   labels were a membership matrix.
#' @param breaks,radii The bin edges and the radius of each bin.
#' @param transform The transform of the values.
#' @param complete Whether every entry holds a value.
#' @param image `NULL`, or one image id per point.
#' @param x,y `NULL`, or the point coordinates (for maps).
#' @return An object of class `"local_curves"`.
#' @noRd
new_local_curves <- function(result, own_label, breaks, radii, transform,
                             complete, image = NULL, x = NULL, y = NULL) {
  result$r <- radii
  result$breaks <- breaks
  result$transform <- transform
  result$complete <- complete
  result$own_label <- own_label
  result$image <- image
  result$x <- x
  result$y <- y
  class(result) <- "local_curves"
  result
}

transform_titles <- c(
  sqrt_difference = "sqrt(observed) - sqrt(expected)",
  standardised = "(observed - expected) / sqrt(expected)",
  L_minus_r = "L(r) - r",
  count = "observed count")

curves_dim <- function(object) {
  d <- dim(object$value)
  list(points = d[1], labels = d[2], bins = d[3])
}

short_list <- function(v, max = 8L) {
  v <- as.character(v)
  if (length(v) > max) v <- c(v[seq_len(max - 1L)], "...", v[length(v)])
  paste(v, collapse = ", ")
}

#' Methods for local curves
#'
#' [local_curves()] returns an object of class `"local_curves"`: a list whose
#' `value` is the array of points x labels x bins, with the flags `cell`,
#' `bin` and `type`, the radii `r`, the `breaks`, the `transform`, whether
#' the values are `complete`, each point's `own_label` (`NULL` for
#' membership labels), and, where known, each point's `image` and its
#' coordinates `x` and `y`.
#'
#' `summary()` averages the values over the points of each own label
#' (rows) for every neighbour label (columns) and radius, leaving out `NA`
#' values; with membership labels the average is over all points.
#' `as.data.frame()` gives one row per point, label and bin. `plot()` draws
#' these means against `r`, one panel per own label, or, with `map`, one
#' bin's values at the points, one panel per neighbour label.
#'
#' @param x,object A `"local_curves"` object (for `print.summary...`, its
#'   summary).
#' @param digits Digits of the printed means.
#' @param row.names,optional Ignored; there for the generic.
#' @param map `NULL` for the mean curves, or the bin to map: one of the
#'   radii `r`, or else a bin index.
#' @param labels Neighbour labels to draw (names or indices); all by
#'   default.
#' @param image With `map`, the image whose points are drawn; the first
#'   image by default.
#' @param col Colours: of the curves, one per neighbour label, or of the map,
#'   a palette from low to high values.
#' @param ... Passed on to the base graphics calls.
#' @return `summary()`: an object of class `"summary.local_curves"`, a list
#'   with `mean`, an array of own labels x neighbour labels x radii, `n`, the
#'   number of points of each own label, `n_na`, the number of `NA` values,
#'   and `r`, `transform`, `complete`. `as.data.frame()`: a data frame with
#'   columns `point` (the point names, or numbers when the points have no
#'   names), `label`, `r`, `value`, and `own_label` and `image` where the
#'   result has them. `print()` and `plot()` return their argument
#'   invisibly.
#' @seealso [local_curves()]
#' @name local_curves_methods
#' @examples
#' curves <- local_curves(tissue_cells$x, tissue_cells$y, tissue_cells$type,
#'                        breaks = seq(0, 60, by = 20), window = tissue_window)
#' curves
#' summary(curves)
#' head(as.data.frame(curves))
#' plot(curves)
NULL

#' @rdname local_curves_methods
#' @export
print.local_curves <- function(x, digits = 3, ...) {
  d <- curves_dim(x)
  cat(sprintf("Local curves: %d points x %d labels x %d bins\n",
              d$points, d$labels, d$bins))
  title <- transform_titles[x$transform]
  cat("values: ", if (is.na(title)) x$transform else title,
      if (isTRUE(x$complete)) "" else " (NA where nothing was computed)", "\n",
      sep = "")
  cat("labels: ", short_list(dimnames(x$value)[[2]]), "\n", sep = "")
  cat("r:      ", short_list(format(x$r, digits = 6)), "\n", sep = "")
  if (!is.null(x$image)) {
    ids <- unique(x$image)
    cat(sprintf("images: %d (%s)\n", length(ids), short_list(ids, 5L)))
  }
  if (d$points > 0L && d$bins > 0L) {
    s <- summary(x)
    last <- d$bins
    cat(sprintf("mean values at r = %s, own label (rows) by neighbour label:\n",
                format(x$r[last], digits = 6)))
    print(round(s$mean[, , last], digits))
    if (s$n_na > 0) {
      cat(sprintf("%d of %.0f values are NA\n", s$n_na, prod(unlist(d))))
    }
  }
  invisible(x)
}

#' @rdname local_curves_methods
#' @export
summary.local_curves <- function(object, ...) {
  v <- object$value
  d <- dim(v)
  group <- if (is.null(object$own_label)) {
    factor(rep("all", d[1]))
  } else {
    object$own_label
  }
  # rowsum sums each own-label group for every label at once; one bin at a
  # time keeps the scratch to one points x labels slab.
  sums <- counts <- NULL
  n_na <- 0
  for (m in seq_len(d[3])) {
    slab <- matrix(v[, , m], d[1], d[2])
    known <- !is.na(slab)
    n_na <- n_na + (length(slab) - sum(known))
    slab[!known] <- 0
    sums <- cbind(sums, rowsum(slab, group, reorder = TRUE))
    counts <- cbind(counts, rowsum(known + 0, group, reorder = TRUE))
  }
  if (is.null(sums)) sums <- counts <- matrix(0, 0, 0)
  groups <- rownames(sums)
  if (is.null(groups)) groups <- character(0)
  keep <- !is.na(groups)
  groups <- groups[keep]
  mean <- sums[keep, , drop = FALSE] / counts[keep, , drop = FALSE]
  mean[counts[keep, , drop = FALSE] == 0] <- NA
  mean <- array(mean, c(length(groups), d[2], d[3]),
                list(own_label = groups, label = dimnames(v)[[2]],
                     r = format(object$r, digits = 6)))
  # Levels with no points still get a row, so the table keeps its shape.
  if (!is.null(object$own_label)) {
    all <- levels(object$own_label)
    full <- array(NA_real_, c(length(all), d[2], d[3]),
                  list(own_label = all, label = dimnames(v)[[2]],
                       r = format(object$r, digits = 6)))
    full[groups, , ] <- mean
    mean <- full
    n <- tabulate(object$own_label, length(all))
    names(n) <- all
  } else {
    n <- c(all = d[1])
  }
  structure(list(mean = mean, n = n, n_na = n_na, r = object$r,
                 transform = object$transform, complete = object$complete),
            class = "summary.local_curves")
}

#' @rdname local_curves_methods
#' @export
print.summary.local_curves <- function(x, digits = 3, ...) {
  title <- transform_titles[x$transform]
  cat("Mean local curve values (", if (is.na(title)) x$transform else title,
      ")\nby own label (rows) and neighbour label (columns)\n", sep = "")
  cat("points per own label: ",
      paste(names(x$n), x$n, sep = " ", collapse = ", "), "\n", sep = "")
  for (m in seq_along(x$r)) {
    cat(sprintf("\nr = %s\n", format(x$r[m], digits = 6)))
    print(round(x$mean[, , m, drop = FALSE][, , 1], digits))
  }
  if (x$n_na > 0) cat(sprintf("\n%d values are NA and left out\n", x$n_na))
  invisible(x)
}

#' @rdname local_curves_methods
#' @export
as.data.frame.local_curves <- function(x, row.names = NULL, optional = FALSE,
                                       ...) {
  d <- dim(x$value)
  names <- dimnames(x$value)
  point <- if (is.null(names[[1]])) seq_len(d[1]) else names[[1]]
  per_entry <- d[2] * d[3]
  out <- data.frame(
    point = rep.int(point, per_entry),
    label = factor(rep(rep(seq_len(d[2]), each = d[1]), d[3]),
                   seq_len(d[2]), names[[2]]),
    r = rep(x$r[seq_len(d[3])], each = d[1] * d[2]),
    value = as.vector(x$value),
    stringsAsFactors = FALSE)
  if (!is.null(x$own_label)) out$own_label <- rep.int(x$own_label, per_entry)
  if (!is.null(x$image)) out$image <- rep.int(x$image, per_entry)
  out
}

#' @rdname local_curves_methods
#' @export
plot.local_curves <- function(x, map = NULL, labels = NULL, image = NULL,
                              col = NULL, ...) {
  label_names <- dimnames(x$value)[[2]]
  chosen <- if (is.null(labels)) seq_along(label_names) else labels
  chosen <- match_labels(chosen, label_names)
  if (is.null(map)) {
    plot_mean_curves(x, chosen, col, ...)
  } else {
    plot_curve_map(x, map_bin(map, x$r), chosen, image, col, ...)
  }
  invisible(x)
}

match_labels <- function(labels, names) {
  at <- if (is.character(labels)) match(labels, names) else labels
  bad <- is.na(at) | at < 1 | at > length(names) | at != trunc(at)
  if (any(bad)) {
    stop("'labels' must name labels of the curves (",
         short_list(names), "), not ", short_list(labels[bad]))
  }
  as.integer(at)
}

# A radius of the curves first; a whole number that is no radius is an index.
map_bin <- function(map, r) {
  if (length(map) != 1L || !is.numeric(map) || is.na(map)) {
    stop("'map' must be one radius of the curves or one bin index")
  }
  at <- which(abs(r - map) <= 1e-9 * max(abs(r), 1))
  if (length(at)) return(at[1])
  if (map == trunc(map) && map >= 1 && map <= length(r)) return(as.integer(map))
  stop("'map' must be one of the radii (", short_list(format(r, digits = 6)),
       ") or a bin index 1..", length(r), ", not ", map)
}

plot_panels <- function(n) {
  cols <- ceiling(sqrt(n))
  graphics::par(mfrow = c(ceiling(n / cols), cols))
}

plot_mean_curves <- function(x, chosen, col, ...) {
  s <- summary(x)
  mean <- s$mean
  groups <- dimnames(mean)[[1]]
  if (is.null(col)) col <- grDevices::hcl.colors(max(length(chosen), 2), "Dark 3")
  col <- rep_len(col, length(chosen))
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  plot_panels(length(groups))
  range <- range(mean[, chosen, ], 0, finite = TRUE)
  if (!all(is.finite(range))) range <- c(-1, 1)
  for (g in seq_along(groups)) {
    curves <- matrix(mean[g, chosen, ], length(chosen))
    graphics::matplot(x$r, t(curves), type = "b", lty = 1, pch = 16, col = col,
                      ylim = range, xlab = "r", ylab = "mean value",
                      main = if (is.null(x$own_label)) "all points"
                             else paste("around", groups[g]), ...)
    if (x$transform != "count") graphics::abline(h = 0, col = "grey60", lty = 2)
    if (g == 1L) {
      graphics::legend("topright", dimnames(mean)[[2]][chosen], col = col,
                       lty = 1, pch = 16, bty = "n", cex = 0.8)
    }
  }
}

plot_curve_map <- function(x, bin, chosen, image, col, ...) {
  if (is.null(x$x) || is.null(x$y)) {
    stop("the map needs the point coordinates, and these curves have none")
  }
  at <- seq_along(x$x)
  if (!is.null(x$image)) {
    if (is.null(image)) image <- x$image[1]
    at <- which(x$image == image)
    if (!length(at)) stop("no point has image ", format(image))
  }
  v <- x$value[at, chosen, bin, drop = FALSE]
  if (is.null(col)) {
    col <- if (x$transform == "count") grDevices::hcl.colors(64, "viridis")
           else grDevices::hcl.colors(64, "Blue-Red 3")
  }
  # Signed values get a scale centred on zero, so the two sides compare.
  limit <- range(v, finite = TRUE)
  if (!all(is.finite(limit))) limit <- c(-1, 1)
  if (x$transform != "count") limit <- c(-1, 1) * max(abs(limit))
  if (limit[1] == limit[2]) limit <- limit + c(-1, 1)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  plot_panels(length(chosen))
  names <- dimnames(x$value)[[2]]
  for (k in seq_along(chosen)) {
    vk <- v[, k, 1]
    shade <- col[pmin(pmax(ceiling((vk - limit[1]) / diff(limit) * length(col)),
                           1), length(col))]
    shade[is.na(vk)] <- "grey80"
    graphics::plot(x$x[at], x$y[at], col = shade, pch = 16, cex = 0.5, asp = 1,
                   xlab = "x", ylab = "y",
                   main = sprintf("%s, r = %s%s", names[chosen[k]],
                                  format(x$r[bin], digits = 6),
                                  if (is.null(x$image)) ""
                                  else paste(", image", format(image))), ...)
    map_legend(limit, col)
  }
  invisible(NULL)
}

map_legend <- function(limit, col) {
  at <- round(seq(1, length(col), length.out = 5))
  graphics::legend("topright", format(seq(limit[1], limit[2], length.out = 5),
                                      digits = 2),
                   fill = col[at], bty = "n", cex = 0.7)
}
