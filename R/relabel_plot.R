# Plots of random labelling tests: envelope plots of the mean curves, and
# maps of the per-point p-values of one bin. A user's graphical parameters
# in `...` replace the defaults.

#' @rdname relabel_test_methods
#' @export
plot.relabel_test <- function(x, map = NULL, labels = NULL, own_labels = NULL,
                              image = NULL, envelope = c("global", "pointwise"),
                              col = NULL, ...) {
  envelope <- if (missing(envelope)) "global" else
    check_choice(envelope, "envelope", c("global", "pointwise"))
  k <- test_image(x, image)
  names <- dimnames(test_arrays(x, "observed"))
  chosen <- if (is.null(labels)) seq_along(names[[3]]) else
    match_labels(labels, names[[3]])
  if (!length(chosen)) abort("this test has no labels to plot", arg = "x")
  if (is.null(map)) {
    owns <- if (is.null(own_labels)) seq_along(names[[2]]) else
      match_test_labels(own_labels, names[[2]], "own_labels")
    # The DCLF test has no band of its own: its plots show the pointwise one.
    if (envelope == "global" && all(is.na(x$global_upper))) envelope <- "pointwise"
    plot_envelopes(x, if (has_images(x)) k else 1L, owns, chosen, envelope, col, ...)
  } else {
    plot_point_p(x, map_bin(map, x$r), k, chosen, col, ...)
  }
  invisible(x)
}

# The index of the image to draw.
test_image <- function(x, image) {
  if (is.null(x$image)) return(1L)
  ids <- test_ids(x)
  if (is.null(image)) return(1L)
  if (length(image) != 1L || !as.character(image) %in% ids) {
    abort("'image' must be one image of the test (", short_list(ids), "), not ",
          describe(image), arg = "image")
  }
  match(as.character(image), ids)
}

match_test_labels <- function(labels, names, arg) {
  at <- if (is.character(labels)) match(labels, names) else labels
  bad <- is.na(at) | at < 1 | at > length(names) | at != trunc(at)
  if (any(bad)) {
    abort("'", arg, "' must name labels of the test (", short_list(names),
          "), not ", short_list(labels[bad]), arg = arg)
  }
  as.integer(at)
}

plot_envelopes <- function(x, k, owns, chosen, envelope, col, ...) {
  observed <- test_arrays(x, "observed")[k, , , , drop = FALSE]
  mean <- test_arrays(x, "null_mean")[k, , , , drop = FALSE]
  lo <- test_arrays(x, if (envelope == "global") "global_lower" else "lower")[k, , , , drop = FALSE]
  hi <- test_arrays(x, if (envelope == "global") "global_upper" else "upper")[k, , , , drop = FALSE]
  names <- dimnames(observed)
  user <- list(...)
  if (is.null(col)) col <- grDevices::hcl.colors(max(length(chosen), 2), "Dark 3")
  col <- rep_len(col, length(chosen))
  fill <- grDevices::adjustcolor(col, alpha.f = 0.25)
  r <- x$r
  finite <- function(v) v[is.finite(v)]
  range <- range(finite(c(observed[, owns, chosen, ], lo[, owns, chosen, ],
                          hi[, owns, chosen, ])))
  if (!all(is.finite(range))) range <- c(-1, 1)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  # Panels in a grid, and the legend in a strip below them, so that it
  # covers no curve and leaves the panels their room.
  cols <- ceiling(sqrt(length(owns)))
  rows <- ceiling(length(owns) / cols)
  grid <- rbind(matrix(seq_len(rows * cols), rows, byrow = TRUE), rows * cols + 1L)
  graphics::layout(grid, heights = c(rep(1, rows), 0.3))
  for (a in owns) {
    args <- with_user(list(
      x = range(r), y = range, type = "n", xlab = "r",
      ylab = paste("mean", transform_title(x$transform)),
      main = paste("around", names[[2]][a],
                   if (has_images(x)) paste0("(image ", names[[1]], ")"),
                   if (isTRUE(x$pooled)) "(pooled)")),
      user)
    do.call(graphics::plot, args)
    for (j in seq_along(chosen)) {
      b <- chosen[j]
      l <- pmax(lo[1, a, b, ], range[1] - diff(range))
      h <- pmin(hi[1, a, b, ], range[2] + diff(range))
      ok <- is.finite(l) & is.finite(h)
      if (any(ok)) {
        graphics::polygon(c(r[ok], rev(r[ok])), c(l[ok], rev(h[ok])), col = fill[j],
                          border = NA)
      }
    }
    for (j in seq_along(chosen)) {
      b <- chosen[j]
      graphics::lines(r, mean[1, a, b, ], col = col[j], lty = 2)
      line <- with_user(list(x = r, y = observed[1, a, b, ], type = "b", pch = 16,
                             col = col[j], lty = 1),
                        user[intersect(names(user), c("lty", "lwd", "pch", "cex"))])
      do.call(graphics::lines, line)
    }
  }
  for (empty in seq_len(rows * cols - length(owns))) graphics::plot.new()
  graphics::par(mar = c(0, 0, 0, 0))
  graphics::plot.new()
  graphics::legend("center", c(names[[3]][chosen], "relabellings' mean",
                               paste(envelope, "envelope")),
                   col = c(col, "grey40", "grey70"),
                   lty = c(rep(1, length(chosen)), 2, NA),
                   pch = c(rep(16, length(chosen)), NA, 15),
                   pt.cex = c(rep(1, length(chosen)), 1, 2), bty = "n",
                   horiz = TRUE, xpd = NA,
                   title = sprintf("neighbour label (%d relabellings)", x$nsim))
}

plot_point_p <- function(x, bin, k, chosen, col, ...) {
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
  score <- -log10(x$point_p[at, chosen, bin, drop = FALSE])
  if (two) score <- score * x$point_side[at, chosen, bin, drop = FALSE]
  top <- log10(x$nsim + 1)
  limit <- if (two) c(-top, top) else c(0, top)
  if (is.null(col)) {
    col <- if (two) grDevices::hcl.colors(64, "Blue-Red 3") else
      rev(grDevices::hcl.colors(64, "Reds 3"))
  }
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  plot_panels(length(chosen))
  names <- dimnames(x$point_p)[[2]]
  user <- list(...)
  for (j in seq_along(chosen)) {
    v <- score[, j, 1]
    shade <- col[pmin(pmax(ceiling((v - limit[1]) / diff(limit) * length(col)), 1),
                      length(col))]
    shade[is.na(v)] <- "grey80"
    graphics::par(mar = c(4, 4, 3, 6))
    args <- with_user(list(
      x = x$x[at], y = x$y[at], col = shade, pch = 16, cex = 0.5, asp = 1,
      xlab = "x", ylab = "y",
      main = sprintf("%s, r = %s%s: %s-log10 p", names[chosen[j]],
                     radius_names(x$r)[bin],
                     if (is.null(image)) "" else paste(", image", image),
                     if (two) "signed " else "")),
      user)
    do.call(graphics::plot, args)
    if (!is.null(window)) draw_window(window)
    colour_key(limit, col)
  }
  invisible(NULL)
}
