# Plots of random labelling tests: envelope plots of the mean curves, and
# maps of the per-point p-values of one bin. A user's graphical parameters
# in `...` replace the defaults.

#' @rdname relabel_test_methods
#' @export
plot.relabel_test <- function(x, map = NULL, labels = NULL, own_labels = NULL,
                              image = NULL, envelope = c("global", "pointwise"),
                              col = NULL, zlim = NULL, layout = NULL,
                              units = NULL, ...) {
  # A map has no panels per own label: it leaves own_labels unread.
  shown <- test_figure_args(x, labels, if (is.null(map)) own_labels,
                            image, if (missing(envelope)) "global" else envelope)
  if (!length(shown$chosen)) abort("this test has no labels to plot", arg = "x")
  col <- check_colours(col)
  if (is.null(map)) {
    plot_envelopes(x, if (has_images(x)) shown$k else 1L, shown$owns,
                   shown$chosen, shown$envelope, col, layout,
                   plot_units(units, x$window), ...)
  } else {
    plot_point_p(x, map_bin(map, x$r), shown$k, shown$chosen, col, zlim,
                 layout, plot_units(units, x$window), ...)
  }
  invisible(x)
}

# What a figure of a test shows, read once for plot() and autoplot(): the
# image's index `k`, the dimnames of the arrays, the chosen neighbour labels
# and own labels (indices into them) and the band.
test_figure_args <- function(x, labels, own_labels, image, envelope) {
  envelope <- check_choice(envelope, "envelope", c("global", "pointwise"))
  k <- test_image(x, image)
  names <- dimnames(test_arrays(x, "observed"))
  chosen <- if (is.null(labels)) seq_along(names[[3]]) else
    match_test_labels(labels, names[[3]], "labels")
  owns <- if (is.null(own_labels)) seq_along(names[[2]]) else
    match_test_labels(own_labels, names[[2]], "own_labels")
  # The DCLF test has no band of its own: its plots show the pointwise one.
  if (envelope == "global" && all(is.na(x$global_upper))) envelope <- "pointwise"
  list(k = k, names = names, chosen = chosen, owns = owns, envelope = envelope)
}

# The index of the image to draw.
test_image <- function(x, image) {
  if (is.null(x$image)) {
    if (!is.null(image)) {
      abort("this test has no images to choose from", arg = "image",
            kind = "conflict")
    }
    return(1L)
  }
  ids <- test_ids(x)
  if (is.null(image)) return(1L)
  match(one_image(image, ids, "test"), ids)
}

match_test_labels <- function(labels, names, arg) {
  match_labels(labels, names, arg, "test")
}

# One panel per own label with a band per neighbour label; with more than
# four neighbour labels the bands would cover each other, so then one panel
# per own and neighbour label, in a matrix.
plot_envelopes <- function(x, k, owns, chosen, envelope, col, layout, units,
                           ...) {
  observed <- test_arrays(x, "observed")[k, , , , drop = FALSE]
  mean <- test_arrays(x, "null_mean")[k, , , , drop = FALSE]
  lo <- test_arrays(x, if (envelope == "global") "global_lower" else "lower")[k, , , , drop = FALSE]
  hi <- test_arrays(x, if (envelope == "global") "global_upper" else "upper")[k, , , , drop = FALSE]
  names <- dimnames(observed)
  user <- list(...)
  style <- label_style(names[[3]][chosen])
  if (!is.null(col)) style$col[] <- rep_len(col, length(chosen))
  fill <- grDevices::adjustcolor(style$col, alpha.f = 0.25)
  r <- x$r
  finite <- function(v) v[is.finite(v)]
  range <- range(finite(c(observed[, owns, chosen, ], lo[, owns, chosen, ],
                          hi[, owns, chosen, ])))
  if (!all(is.finite(range))) range <- c(-1, 1)
  matrix_panels <- length(chosen) > 4L
  panels <- if (matrix_panels) {
    expand.grid(b = seq_along(chosen), a = owns)[, c("a", "b")]
  } else {
    data.frame(a = owns, b = NA_integer_)
  }
  entries <- c(names[[3]][chosen], "relabellings' mean",
               paste(envelope, "envelope"))
  title <- sprintf("neighbour label (%d relabellings)", x$nsim)
  image_note <- if (has_images(x)) paste0(" (image ", names[[1]], ")") else
    if (isTRUE(x$pooled)) " (pooled over the images)" else ""
  set <- open_panels(nrow(panels), layout = layout,
                     key_fun = key_for(entries, title),
                     grid = if (matrix_panels) c(length(owns), length(chosen)))
  on.exit(end_panels(set))
  for (p in seq_len(nrow(panels))) {
    a <- panels$a[p]
    js <- if (matrix_panels) panels$b[p] else seq_along(chosen)
    start_panel(set, p)
    main <- if (matrix_panels) {
      paste(names[[2]][a], "->", names[[3]][chosen[js]])
    } else paste0("around ", names[[2]][a], image_note)
    # Small panels of a matrix: the short name, on the first column only.
    ylab <- if (!matrix_panels) paste("mean", transform_title(x$transform)) else
      if (panels$b[p] == 1L) paste("mean", transform_key(x$transform)) else ""
    args <- with_user(list(
      x = range(r), y = range, type = "n", xlab = r_label(units),
      ylab = ylab, main = main),
      user)
    do.call(graphics::plot, args)
    for (j in js) {
      b <- chosen[j]
      l <- pmax(lo[1, a, b, ], range[1] - diff(range))
      h <- pmin(hi[1, a, b, ], range[2] + diff(range))
      ok <- is.finite(l) & is.finite(h)
      if (any(ok)) {
        graphics::polygon(c(r[ok], rev(r[ok])), c(l[ok], rev(h[ok])),
                          col = fill[j], border = NA)
      }
    }
    for (j in js) {
      b <- chosen[j]
      graphics::lines(r, mean[1, a, b, ], col = style$col[j], lty = 2)
      line <- with_user(list(x = r, y = observed[1, a, b, ], type = "b",
                             pch = 16, cex = 0.7, col = style$col[j],
                             lty = style$lty[j]),
                        user[intersect(names(user), c("lty", "lwd", "pch", "cex"))])
      do.call(graphics::lines, line)
    }
  }
  draw_key_legend(set, legend = entries, col = c(style$col, "grey40", "grey70"),
                  lty = c(style$lty, 2, NA),
                  pch = c(rep(16, length(chosen)), NA, 15),
                  pt.cex = c(rep(1, length(chosen)), 1, 2),
                  title = title, ncol = set_ncol(set), cex = 0.9)
}

plot_point_p <- function(x, bin, k, chosen, col, zlim, layout, units, ...) {
  if (is.null(x$point_p)) {
    abort("the map needs per-point p-values: run relabel_test() with ",
          "per_point = TRUE", arg = "map", kind = "conflict")
  }
  at <- seq_along(x$x)
  window <- x$window
  image <- NULL
  if (!is.null(x$image)) {
    image <- test_ids(x)[k]
    at <- which(as.character(x$image) == image)
    if (!is.null(window) && !inherits(window, "tw_window")) window <- window[[image]]
  }
  two <- x$alternative == "two.sided"
  # -log10 p, signed by the side of the observed value for two-sided tests.
  score <- -log10(value_rows(x$point_p, at, chosen, bin))
  if (two) score <- score * value_rows(x$point_side, at, chosen, bin)
  top <- log10(x$nsim + 1)
  if (is.null(zlim)) zlim <- if (two) c(-top, top) else c(0, top)
  if (is.null(col)) {
    col <- if (two) grDevices::hcl.colors(64, "Blue-Red 3") else
      rev(grDevices::hcl.colors(64, "Reds 3"))
  }
  names <- dimnames(x$point_p)[[2]]
  titles <- sprintf("%s, r = %s%s", names[chosen],
                    paste0(radius_names(x$r)[bin], unit_suffix(units)),
                    if (is.null(image)) "" else paste(", image", image))
  draw_maps(x$x[at], x$y[at], matrix(score, length(at)), titles, window, col,
            zlim, signed = two,
            key_title = if (two) "signed -log10 p" else "-log10 p",
            user = list(...), layout = layout, units = units)
  invisible(NULL)
}
