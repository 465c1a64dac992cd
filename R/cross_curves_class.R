#' Methods for pooled cross curves
#'
#' [cross_curves()] returns an object of class `"cross_curves"`. `print()`
#' states the correction and shows `L(r) - r` at the largest radius for
#' every pair of labels that occur (averaged over the images of a cohort).
#' `as.data.frame()` gives one row per image, pair and radius. `plot()`
#' draws one panel per pair of labels: the estimate against `r` and its
#' value under complete spatial randomness as a dashed line. One image's
#' curve has its neighbour label's colour ([label_colours()]); up to eight
#' images get a colour each, more are thin lines of one colour, and
#' `col_by` colours them by a group of the images (a condition, a patient)
#' with a legend of the groups. `x[label_from = , label_to = , image = ]` keeps some labels and
#' images. `as.fv()` turns one image and pair into a spatstat `fv` object
#' (it needs spatstat.explore).
#'
#' @param x A `"cross_curves"` object.
#' @param digits Digits of the printed values.
#' @param row.names,optional Ignored; there for the generic.
#' @param what The function to plot: `"L_minus_r"` (the default), `"L"` or
#'   `"K"`.
#' @param label_from,label_to Labels (names or indices) of the centres and
#'   of their neighbours to keep or plot, in the order given, each at most
#'   once; all that occur by default.
#' @param image Images to keep or plot (ids), in the order given, each at
#'   most once; all by default.
#' @param col Colours of the curves, one per image.
#' @param col_by Groups of the images to colour the curves by: the name of a
#'   column of the images' table (`x$images`, such as `"condition"`), or a
#'   vector of groups named by image id. The legend then keys the groups.
#' @param layout `NULL` (the default) draws the panels into the next figure
#'   region: the next cell of a layout set with `par(mfrow = )` or
#'   [graphics::layout()], or else a new page; `TRUE` takes the whole page
#'   even where a layout is set.
#' @param units The unit of distance on the r axis; by default that of the
#'   points' `ppp` (its `unitname`), if any.
#' @param ... For `plot()`, graphical parameters (`main`, `xlab`, `ylab`,
#'   `ylim`, `lty`, `lwd`, ...) that replace the defaults.
#' @return `as.data.frame()`: a data frame with columns `image` (with
#'   images), `label_from`, `label_to`, `r`, `K`, `L` (`sqrt(K / pi)`),
#'   `theo` (`pi * r^2`, the value of K under complete spatial randomness;
#'   that of L is `r`) and `correction`. `as.fv()`: an `fv` object with
#'   columns `r`, `theo` and the estimate (named `un`, `border` or `share`,
#'   or `inhom...` likewise). `[`: a `"cross_curves"` object. `print()` and
#'   `plot()` return their argument invisibly.
#' @seealso [cross_curves()]
#' @name cross_curves_methods
#' @examples
#' cross <- cross_curves(tissue_cells$x, tissue_cells$y, tissue_cells$type,
#'                       breaks = seq(0, 60, by = 5), window = tissue_window,
#'                       correction = "border")
#' cross
#' plot(cross[label_from = c("tumour", "T cell")], what = "L")
#' if (requireNamespace("spatstat.explore", quietly = TRUE)) {
#'   K <- spatstat.explore::as.fv(cross[label_from = "tumour",
#'                                      label_to = "T cell"])
#'   plot(K)
#' }
NULL

correction_titles <- c(
  share = "share of each disc polygon inside the window",
  border = "border (reduced sample: centres at least r from the boundary)",
  none = "none")

# The positions, along the label_from and label_to dimensions, of the labels
# with points (or membership weight) in at least one image.
occurring_pairs <- function(x) {
  present <- colSums(x$total) > 0
  names <- dimnames(x$K)
  list(from = which(present[names$label_from]),
       to = which(present[names$label_to]))
}

#' @rdname cross_curves_methods
#' @export
print.cross_curves <- function(x, digits = 3, ...) {
  digits <- check_digits(digits)
  d <- dim(x$K)
  names <- dimnames(x$K)
  cat(sprintf("Cross curves%s: %d x %d label pairs x %d radii\n",
              if (x$intensity) " (inhomogeneous)" else "", d[2], d[3], d[4]))
  cat("correction: ", correction_titles[[x$correction]], "\n", sep = "")
  cat("K under complete spatial randomness: pi r^2; L = sqrt(K / pi): r\n")
  cat("labels: ", short_list(union(names$label_from, names$label_to)), "\n",
      sep = "")
  cat("r:      ", short_list(radius_names(x$r)), "\n", sep = "")
  if (!is.null(x$ids)) {
    cat(sprintf("images: %d (%s)\n", length(x$ids), short_list(x$ids, 5L)))
    print_image_data(x$images)
  }
  if (x$n_outside > 0) {
    cat(sprintf("%d points outside the window left out\n", x$n_outside))
  }
  pairs <- occurring_pairs(x)
  if (length(pairs$from) && length(pairs$to) && d[4] > 0) {
    last <- d[4]
    K <- x$K[, pairs$from, pairs$to, last, drop = FALSE]
    mean <- apply(sqrt(K / pi) - x$r[last], c(2, 3), mean, na.rm = TRUE)
    cat(sprintf("L(r) - r at r = %s%s, label_from (rows) by label_to:\n",
                radius_names(x$r)[last],
                if (d[1] > 1) ", mean over images" else ""))
    print(round(mean, digits))
  }
  invisible(x)
}

#' @rdname cross_curves_methods
#' @export
as.data.frame.cross_curves <- function(x, row.names = NULL, optional = FALSE,
                                       ...) {
  pairs <- occurring_pairs(x)
  K <- x$K[, pairs$from, pairs$to, , drop = FALSE]
  d <- dim(K)
  # An empty dimension loses its names: its factor gets no levels.
  names <- lapply(dimnames(K), as.character)
  index <- function(k) rep(rep(seq_len(d[k]), each = prod(d[seq_len(k - 1)])),
                           length.out = prod(d))
  out <- data.frame(row.names = seq_len(prod(d)))
  if (!is.null(x$ids)) {
    out$image <- structure(index(1), levels = names$image, class = "factor")
  }
  out$label_from <- structure(index(2), levels = names$label_from,
                              class = "factor")
  out$label_to <- structure(index(3), levels = names$label_to, class = "factor")
  out$r <- x$r[index(4)]
  out$K <- as.vector(K)
  out$L <- sqrt(out$K / pi)
  out$theo <- pi * out$r^2
  out$correction <- rep(x$correction, nrow(out))
  rownames(out) <- NULL
  add_image_columns(out, x$images)
}

#' @rdname cross_curves_methods
#' @export
`[.cross_curves` <- function(x, label_from = NULL, label_to = NULL,
                             image = NULL) {
  names <- dimnames(x$K)
  from <- if (is.null(label_from)) seq_along(names$label_from) else
    pick_labels(label_from, names$label_from, "label_from")
  to <- if (is.null(label_to)) seq_along(names$label_to) else
    pick_labels(label_to, names$label_to, "label_to")
  images <- seq_len(dim(x$K)[1])
  if (!is.null(image)) {
    if (is.null(x$ids)) {
      abort("these curves have no images to choose from", arg = "image",
            kind = "conflict")
    }
    image <- chosen_image_ids(image)
    images <- match(image, x$ids)
    if (anyNA(images)) {
      abort("'image' names no image of the curves: ",
            short_list(image[is.na(images)]), arg = "image")
    }
    # A repeated id would give the images' factor a repeated level.
    check_no_repeats(images, image, "image", "image")
  }
  out <- unclass(x)
  out$K <- x$K[images, from, to, , drop = FALSE]
  out$total <- x$total[images, , drop = FALSE]
  out$area <- x$area[images]
  if (!is.null(x$ids)) out$ids <- x$ids[images]
  if (!is.null(x$images)) out$images <- image_rows(x$images, out$ids)
  class(out) <- "cross_curves"
  out
}

pick_labels <- function(labels, names, arg) {
  at <- if (is.character(labels) || is.factor(labels)) {
    match(as.character(labels), names)
  } else labels
  bad <- if (!is_number(at)) rep(TRUE, length(labels)) else
    is.na(at) | at < 1 | at > length(names) | at != trunc(at)
  if (!length(at) || any(bad)) {
    abort("'", arg, "' must name labels of the curves (", short_list(names),
          "), not ", describe(labels), arg = arg)
  }
  check_no_repeats(as.integer(at), labels, arg, "label")
}

#' @rdname cross_curves_methods
#' @export
plot.cross_curves <- function(x, what = c("L_minus_r", "L", "K"),
                              label_from = NULL, label_to = NULL, image = NULL,
                              col = NULL, col_by = NULL, layout = NULL,
                              units = NULL, ...) {
  what <- if (missing(what)) "L_minus_r" else
    check_choice(what, "what", c("L_minus_r", "L", "K"))
  col <- check_colours(col)
  x <- x[label_from = label_from, label_to = label_to, image = image]
  pairs <- occurring_pairs(x)
  if (!length(pairs$from) || !length(pairs$to) || !length(x$r)) {
    abort("these curves have no pair of labels with points to plot", arg = "x")
  }
  units <- plot_units(if (is.null(units)) x$units else units)
  value <- cross_values(x, what)
  names <- dimnames(x$K)
  theo <- switch(what, K = pi * x$r^2, L = x$r, L_minus_r = 0 * x$r)
  n_images <- dim(x$K)[1]
  ids <- if (is.null(x$ids)) "1" else x$ids
  groups <- image_groups_of(col_by, x$images, ids)
  # One image: the curve in its neighbour label's colour. A few images: a
  # colour each. Many: thin lines of one colour, unless grouped.
  mode <- if (!is.null(groups)) "groups" else if (n_images == 1L) "label" else
    if (n_images <= 8L) "images" else "many"
  image_col <- switch(mode,
    groups = unname(groups$col[as.integer(groups$group)]),
    images = unname(group_colours(ids)),
    rep(NA_character_, n_images))
  if (!is.null(col)) {
    image_col <- rep_len(col, n_images)
    if (mode %in% c("label", "many")) mode <- "images"
  }
  lwd <- if (mode == "many" || (mode == "groups" && n_images > 8L)) 1 else 1.5
  ylab <- switch(what, K = "K(r)", L = "L(r)", L_minus_r = "L(r) - r")
  range <- range(value[, pairs$from, pairs$to, ], theo, finite = TRUE)
  if (!all(is.finite(range))) range <- c(-1, 1)
  csr <- "complete spatial randomness"
  key <- switch(mode,
    groups = list(legend = c(sprintf("%s (%d)", levels(groups$group),
                                     tabulate(groups$group, nlevels(groups$group))), csr),
                  col = c(unname(groups$col), "grey50"), title = groups$title),
    images = list(legend = c(if (is.null(col)) ids else ids, csr),
                  col = c(image_col, "grey50"), title = "image"),
    many = list(legend = c(sprintf("%d images", n_images), csr),
                col = c("grey20", "grey50"), title = NULL),
    label = list(legend = csr, col = "grey50", title = NULL))
  rows <- length(pairs$from)
  cols <- length(pairs$to)
  set <- open_panels(rows * cols, layout = layout, grid = c(rows, cols),
                     key_fun = key_for(key$legend, key$title))
  on.exit(end_panels(set))
  user <- list(...)
  p <- 0L
  for (a in pairs$from) for (b in pairs$to) {
    p <- p + 1L
    curves <- matrix(value[, a, b, ], n_images)
    line_col <- switch(mode,
      label = label_style(names$label_to[b])$col,
      many = grDevices::adjustcolor(label_style(names$label_to[b])$col, 0.6),
      image_col)
    start_panel(set, p)
    args <- with_user(list(
      x = x$r, y = t(curves), type = "l", lty = 1, lwd = lwd, col = line_col,
      ylim = range, xlab = r_label(units), ylab = ylab,
      main = paste(names$label_from[a], "to", names$label_to[b])), user)
    do.call(graphics::matplot, args)
    graphics::lines(x$r, theo, col = "grey50", lty = 2)
  }
  n_key <- length(key$legend)
  draw_key_legend(set, legend = key$legend, col = key$col,
                  lty = c(rep(1, n_key - 1L), 2), lwd = c(rep(1.5, n_key - 1L), 1),
                  title = key$title, ncol = set_ncol(set), cex = 0.9)
  invisible(x)
}

cross_values <- function(x, what) {
  r <- rep(x$r, each = prod(dim(x$K)[1:3]))
  switch(what, K = x$K, L = sqrt(x$K / pi), L_minus_r = sqrt(x$K / pi) - r)
}

#' @rdname cross_curves_methods
#' @exportS3Method spatstat.explore::as.fv
as.fv.cross_curves <- function(x) {
  need_package("spatstat.explore", "as.fv() of cross curves")
  pairs <- occurring_pairs(x)
  if (dim(x$K)[1] != 1L || length(pairs$from) != 1L || length(pairs$to) != 1L) {
    abort("as.fv() takes one image and one pair of labels: choose them with ",
          "x[label_from = , label_to = , image = ]", arg = "x", kind = "shape")
  }
  a <- pairs$from
  b <- pairs$to
  tag <- c(none = "un", border = "bord", share = "share")[[x$correction]]
  column <- c(none = "un", border = "border", share = "share")[[x$correction]]
  inhom <- if (x$intensity) "inhom," else ""
  names <- dimnames(x$K)
  # Label names go into the plot labels as R expressions.
  key <- make.names(c(names$label_from[a], names$label_to[b]))
  fname <- c("K", paste0("list(", inhom, key[1], ",", key[2], ")"))
  data <- data.frame(r = x$r, theo = pi * x$r^2, value = x$K[1, a, b, ])
  names(data)[3] <- column
  desc <- c(none = "uncorrected estimate of %s",
            border = "border-corrected estimate of %s",
            share = "estimate of %s corrected by disc shares")[[x$correction]]
  fv <- spatstat.explore::fv(
    data, argu = "r", ylab = str2lang(paste0(fname[1], "[", fname[2], "](r)")),
    valu = column, fmla = . ~ r, alim = range(x$r),
    labl = c("r", "{%s[%s]^{pois}}(r)", paste0("{hat(%s)[%s]^{", tag, "}}(r)")),
    desc = c("distance argument r", "theoretical Poisson %s", desc),
    fname = fname)
  fv
}
