# Plots of local curves: the mean curves per own label, and maps of one
# bin's values at the points. A user's graphical parameters in `...`
# replace the defaults, rather than clash with them.

#' @rdname local_curves_methods
#' @export
plot.local_curves <- function(x, map = NULL, labels = NULL, image = NULL,
                              col = NULL, ...) {
  d <- dim(x$value)
  if (!d[1]) abort("these curves have no points to plot", arg = "x")
  label_names <- dimnames(x$value)[[2]]
  if (!d[2]) abort("these curves have no labels to plot", arg = "x")
  chosen <- if (is.null(labels)) occurring_labels(x) else
    match_labels(labels, label_names)
  if (!length(chosen)) chosen <- seq_along(label_names)
  if (is.null(map)) {
    plot_mean_curves(x, chosen, col, ...)
  } else {
    plot_curve_map(x, map_bin(map, x$r), chosen, image, col, ...)
  }
  invisible(x)
}

match_labels <- function(labels, names) {
  if (is.factor(labels)) labels <- as.character(labels)
  if (!is.character(labels) && !is_number(labels)) {
    abort("'labels' must name labels of the curves (", short_list(names),
          ") or give their indices, not ", describe(labels), arg = "labels",
          kind = "type")
  }
  at <- if (is.character(labels)) match(labels, names) else labels
  bad <- is.na(at) | at < 1 | at > length(names) | at != trunc(at)
  if (any(bad)) {
    abort("'labels' must name labels of the curves (", short_list(names),
          "), not ", short_list(labels[bad]), arg = "labels")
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

# Panels in a grid, and one cell more where a legend or key goes.
plot_panels <- function(n, extra = 0L) {
  cells <- n + extra
  cols <- ceiling(sqrt(cells))
  rows <- ceiling(cells / cols)
  graphics::layout(matrix(seq_len(rows * cols), rows, byrow = TRUE))
}

# Arguments of a plotting call: the defaults, with the user's in place.
with_user <- function(defaults, user) {
  utils::modifyList(defaults, user, keep.null = TRUE)
}

plot_mean_curves <- function(x, chosen, col, ...) {
  s <- summary(x)
  user <- list(...)
  mean <- s$mean
  shown <- match(dimnames(x$value)[[2]][chosen], dimnames(mean)[[2]])
  shown <- shown[!is.na(shown)]
  if (!length(shown)) abort("none of the chosen labels occurs", arg = "labels")
  groups <- dimnames(mean)[[1]]
  if (is.null(col)) col <- grDevices::hcl.colors(max(length(shown), 2), "Dark 3")
  col <- rep_len(col, length(shown))
  reference <- csr_reference(x, shown, dimnames(mean)[[2]])
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  plot_panels(length(groups), extra = 1L)
  range <- range(mean[, shown, ], reference, finite = TRUE)
  if (!all(is.finite(range))) range <- c(-1, 1)
  for (g in seq_along(groups)) {
    curves <- matrix(mean[g, shown, ], length(shown))
    args <- with_user(list(
      x = x$r, y = t(curves), type = "b", lty = 1, pch = 16, col = col,
      ylim = range, xlab = "r", ylab = paste("mean", transform_title(x$transform)),
      main = if (is.null(x$own_label)) "all points" else paste("around", groups[g])),
      user)
    do.call(graphics::matplot, args)
    if (is.null(dim(reference))) {
      graphics::abline(h = reference, col = "grey50", lty = 2)
    } else {
      graphics::matlines(x$r, t(reference), col = col, lty = 2)
    }
  }
  # The legend gets a panel of its own, so it never covers a curve.
  graphics::plot.new()
  graphics::legend("center", c(dimnames(mean)[[2]][shown], "expected under CSR"),
                   col = c(col, "grey50"), lty = c(rep(1, length(shown)), 2),
                   pch = c(rep(16, length(shown)), NA), bty = "n",
                   title = "neighbour label")
}

# The value each curve takes under complete spatial randomness: 0 for the
# differences (the square-root difference is slightly below it), the
# expected count itself for counts, per label and radius.
csr_reference <- function(x, shown, names) {
  if (x$transform != "count") return(0)
  rate <- x$label_rate
  if (is.null(rate)) return(0)
  if (is.matrix(rate)) rate <- colMeans(rate)
  at <- match(names[shown], dimnames(x$value)[[2]])
  outer(rate[at], pi * x$r^2)
}

plot_curve_map <- function(x, bin, chosen, image, col, ...) {
  if (is.null(x$x) || is.null(x$y)) {
    abort("the map needs the point coordinates, and these curves have none",
          arg = "x")
  }
  at <- seq_along(x$x)
  window <- x$window
  if (!is.null(x$image)) {
    ids <- unique(as.character(x$image))
    if (is.null(image)) image <- ids[1]
    if (length(image) != 1L || !as.character(image) %in% ids) {
      abort("'image' must be one image of the curves (", short_list(ids),
            "), not ", describe(image), arg = "image")
    }
    at <- which(as.character(x$image) == as.character(image))
    if (!is.null(window) && !inherits(window, "tw_window")) {
      window <- window[[as.character(image)]]
    }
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
  user <- list(...)
  for (k in seq_along(chosen)) {
    vk <- v[, k, 1]
    shade <- col[pmin(pmax(ceiling((vk - limit[1]) / diff(limit) * length(col)),
                           1), length(col))]
    shade[is.na(vk)] <- "grey80"
    graphics::par(mar = c(4, 4, 3, 6))
    args <- with_user(list(
      x = x$x[at], y = x$y[at], col = shade, pch = 16, cex = 0.5, asp = 1,
      xlab = "x", ylab = "y",
      main = sprintf("%s, r = %s%s", names[chosen[k]], radius_names(x$r)[bin],
                     if (is.null(x$image)) "" else paste(", image", image))),
      user)
    do.call(graphics::plot, args)
    if (!is.null(window)) draw_window(window)
    colour_key(limit, col)
  }
  invisible(NULL)
}

# The window's outline, holes included.
draw_window <- function(window, border = "grey30") {
  for (ring in window_list(window)) {
    graphics::polygon(ring$x, ring$y, border = border, col = NA)
  }
}

# A colour bar in the right margin of the current panel.
colour_key <- function(limit, col) {
  usr <- graphics::par("usr")
  dx <- diff(usr[1:2])
  x0 <- usr[2] + 0.04 * dx
  x1 <- x0 + 0.05 * dx
  steps <- seq(usr[3], usr[4], length.out = length(col) + 1L)
  graphics::rect(x0, steps[-length(steps)], x1, steps[-1], col = col,
                 border = NA, xpd = NA)
  at <- pretty(limit, 4)
  at <- at[at >= limit[1] & at <= limit[2]]
  pos <- usr[3] + (at - limit[1]) / diff(limit) * diff(usr[3:4])
  graphics::text(x1, pos, format(at), pos = 4, cex = 0.8, xpd = NA)
}
