# Plots of local curves: the mean curves per own label, and maps of one
# bin's values at the points. A user's graphical parameters in `...`
# replace the defaults, rather than clash with them.

#' @rdname local_curves_methods
#' @export
plot.local_curves <- function(x, map = NULL, labels = NULL, image = NULL,
                              col = NULL, zlim = NULL, layout = NULL,
                              units = NULL, col_by = NULL, ...) {
  col <- check_colours(col)
  d <- dim(x$value)
  if (!d[1]) abort("these curves have no points to plot", arg = "x")
  label_names <- dimnames(x$value)[[2]]
  if (!d[2]) abort("these curves have no labels to plot", arg = "x")
  chosen <- if (is.null(labels)) occurring_labels(x) else
    match_labels(labels, label_names)
  if (!length(chosen)) chosen <- seq_along(label_names)
  units <- plot_units(units, x$window)
  if (is.null(map) && !is.null(col_by)) {
    plot_image_curves(x, chosen, col_by, layout, units, ...)
  } else if (is.null(map)) {
    plot_mean_curves(x, chosen, col, layout, units, ...)
  } else {
    plot_curve_map(x, map_bin(map, x$r), chosen, image, col, zlim, layout,
                   units, ...)
  }
  invisible(x)
}

# The positions in `names` of the labels a user chose by name or index,
# refused under the argument's name `arg`; `what` names the result.
match_labels <- function(labels, names, arg = "labels", what = "curves") {
  if (is.factor(labels)) labels <- as.character(labels)
  if (!is.character(labels) && !is_number(labels)) {
    abort("'", arg, "' must name labels of the ", what, " (", short_list(names),
          ") or give their indices, not ", describe(labels), arg = arg,
          kind = "type")
  }
  at <- if (is.character(labels)) match(labels, names) else labels
  bad <- is.na(at) | at < 1 | at > length(names) | at != trunc(at)
  if (any(bad)) {
    abort("'", arg, "' must name labels of the ", what, " (", short_list(names),
          "), not ", short_list(labels[bad]), arg = arg)
  }
  as.integer(at)
}

# A radius of the curves first; a whole number that is no radius is an index.
map_bin <- function(map, r) {
  if (length(map) != 1L || !is.numeric(map) || is.na(map)) {
    abort("'map' must be one radius of the curves or one bin index",
          arg = "map", kind = "type")
  }
  at <- which(abs(r - map) <= 1e-9 * max(abs(r), 1))
  if (length(at)) return(at[1])
  if (map == trunc(map) && map >= 1 && map <= length(r)) return(as.integer(map))
  abort("'map' must be one of the radii (", short_list(radius_names(r)),
        ") or a bin index 1..", length(r), ", not ", describe(map), arg = "map")
}

# Arguments of a plotting call: the defaults, with the user's in place.
with_user <- function(defaults, user) {
  utils::modifyList(defaults, user, keep.null = TRUE)
}

plot_mean_curves <- function(x, chosen, col, layout, units, ...) {
  s <- summary(x)
  user <- list(...)
  mean <- s$mean
  names <- dimnames(mean)[[2]]
  shown <- match(dimnames(x$value)[[2]][chosen], names)
  shown <- shown[!is.na(shown)]
  if (!length(shown)) abort("none of the chosen labels occurs", arg = "labels")
  groups <- dimnames(mean)[[1]]
  style <- label_style(names[shown])
  if (!is.null(col)) style$col[] <- rep_len(col, length(shown))
  reference <- csr_reference(x, shown, names)
  range <- range(mean[, shown, ], reference$value, finite = TRUE)
  if (!all(is.finite(range))) range <- c(-1, 1)
  entries <- c(names[shown], reference$title)
  set <- open_panels(length(groups), layout = layout,
                     key_fun = key_for(entries, "neighbour label"))
  on.exit(end_panels(set))
  for (g in seq_along(groups)) {
    curves <- matrix(mean[g, shown, ], length(shown))
    start_panel(set, g)
    args <- with_user(list(
      x = x$r, y = t(curves), type = "b", lty = style$lty, pch = 16,
      cex = 0.7, col = style$col, ylim = range, xlab = r_label(units),
      ylab = paste("mean", transform_title(x$transform)),
      main = if (is.null(x$own_label)) "all points" else paste("around", groups[g])),
      user)
    do.call(graphics::matplot, args)
    if (is.null(dim(reference$value))) {
      graphics::abline(h = reference$value, col = "grey50", lty = 2)
    } else {
      graphics::matlines(x$r, t(reference$value), col = style$col, lty = 2)
    }
  }
  ref_col <- if (is.null(dim(reference$value))) "grey50" else "grey30"
  draw_key_legend(set, legend = entries, col = c(style$col, ref_col),
                  lty = c(style$lty, 2), pch = c(rep(16, length(shown)), NA),
                  title = "neighbour label", ncol = set_ncol(set),
                  cex = 0.9)
}

# One curve per image: the image's mean, for each own and neighbour label
# (a panel each, own labels by rows), coloured by the images' group.
plot_image_curves <- function(x, chosen, col_by, layout, units, ...) {
  if (is.null(x$image)) {
    abort("'col_by' colours the curves of images, and these curves have none",
          arg = "col_by", kind = "conflict")
  }
  s <- summary(x, by = "image")
  mean <- s$mean
  names <- dimnames(mean)
  ids <- names[[1]]
  groups <- image_groups_of(col_by, x$images, ids)
  shown <- match(dimnames(x$value)[[2]][chosen], names[[3]])
  shown <- shown[!is.na(shown)]
  if (!length(shown)) abort("none of the chosen labels occurs", arg = "labels")
  owns <- seq_along(names[[2]])
  col <- unname(groups$col[as.integer(groups$group)])
  lwd <- if (length(ids) > 8L) 1 else 1.5
  range <- range(mean[, owns, shown, ], finite = TRUE)
  if (!all(is.finite(range))) range <- c(-1, 1)
  legend <- c(sprintf("%s (%d)", levels(groups$group),
                      tabulate(groups$group, nlevels(groups$group))),
              "zero difference")
  set <- open_panels(length(owns) * length(shown), layout = layout,
                     grid = c(length(owns), length(shown)),
                     key_fun = key_for(legend, groups$title))
  on.exit(end_panels(set))
  user <- list(...)
  p <- 0L
  for (a in owns) for (b in shown) {
    p <- p + 1L
    start_panel(set, p)
    curves <- matrix(mean[, a, b, ], length(ids))
    args <- with_user(list(
      x = x$r, y = t(curves), type = "l", lty = 1, lwd = lwd, col = col,
      ylim = range, xlab = r_label(units),
      ylab = if (b == shown[1]) paste("mean", transform_key(x$transform)) else "",
      main = paste(names[[2]][a], "->", names[[3]][b])), user)
    do.call(graphics::matplot, args)
    graphics::abline(h = 0, col = "grey50", lty = 3)
  }
  draw_key_legend(set, legend = legend, col = c(unname(groups$col), "grey50"),
                  lty = c(rep(1, nlevels(groups$group)), 3), lwd = 1.5,
                  title = groups$title, ncol = set_ncol(set), cex = 0.9)
}

# Columns of the legend, as many as its box was sized for.
set_ncol <- function(set) set$key_ncol

# Where the mean of each curve lies under complete spatial randomness (a
# Poisson pattern at the labels' rates), and what the legend calls it:
# counts have their expected value; the square-root difference lies below
# zero, by E sqrt(N) - sqrt(m) for a Poisson count N of mean m (edges left
# aside); the other differences are drawn at their zero.
csr_reference <- function(x, shown, names) {
  zero <- list(value = 0, title = "zero difference")
  if (isTRUE(x$intensity)) return(zero)
  rate <- x$label_rate
  if (is.null(rate)) return(zero)
  if (is.matrix(rate)) rate <- colMeans(rate)
  at <- match(names[shown], dimnames(x$value)[[2]])
  m <- outer(rate[at], pi * x$r^2)
  switch(x$transform,
         count = list(value = m, title = "expected under CSR"),
         sqrt_difference = list(value = array(poisson_root_bias(m), dim(m)),
                                title = "mean under CSR"),
         standardised = list(value = 0, title = "mean under CSR (0)"),
         zero)
}

# E sqrt(N) - sqrt(m) for N ~ Poisson(m), summed over the counts that hold
# all but 1e-12 of the mass.
poisson_root_bias <- function(m) {
  vapply(as.vector(m), function(mu) {
    if (!is.finite(mu) || mu <= 0) return(0)
    k <- seq.int(0, stats::qpois(1e-12, mu, lower.tail = FALSE) + 1)
    sum(sqrt(k) * stats::dpois(k, mu)) - sqrt(mu)
  }, numeric(1))
}

plot_curve_map <- function(x, bin, chosen, image, col, zlim, layout, units,
                           ...) {
  shown <- map_image(x, image, "curves")
  at <- shown$at
  window <- shown$window
  v <- matrix(value_rows(x$value, at, chosen, bin), length(at))
  if (is.null(col)) {
    col <- if (x$transform == "count") grDevices::hcl.colors(64, "viridis")
           else grDevices::hcl.colors(64, "Blue-Red 3")
  }
  names <- dimnames(x$value)[[2]]
  titles <- sprintf("%s, r = %s%s", names[chosen],
                    paste0(radius_names(x$r)[bin], unit_suffix(units)),
                    if (is.null(shown$image)) "" else paste(", image", shown$image))
  # Signed values get a scale centred on zero, so the two sides compare.
  draw_maps(x$x[at], x$y[at], v, titles, window, col, zlim,
            signed = x$transform != "count",
            key_title = transform_key(x$transform), user = list(...),
            layout = layout, units = units)
  invisible(NULL)
}

transform_key <- function(transform) {
  switch(transform, sqrt_difference = "sqrt(obs) - sqrt(exp)",
         standardised = "(obs - exp) / sqrt(exp)", L_minus_r = "L(r) - r",
         count = "count", transform)
}

# The window's outline, holes included.
draw_window <- function(window, border = "grey30") {
  for (ring in window_list(window)) {
    graphics::polygon(ring$x, ring$y, border = border, col = NA)
  }
}
