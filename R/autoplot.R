#' ggplot2 figures of the results
#'
#' `autoplot()` draws the figures of `plot()` with ggplot2, from the same
#' long data that `as.data.frame()` (and `fortify()`) gives, and with the
#' same colours: each label has the colour [label_colours()] gives it, so
#' `scale_colour_manual(values = label_colours(...))` matches the base
#' figures. The result is a ggplot object, to which facets, themes and
#' layers can be added. These methods are registered when ggplot2 is
#' installed.
#'
#' * local curves: the mean curves of each own label (a facet each), with
#'   the mean under complete spatial randomness dashed; with `map` the
#'   values of one bin at the points, a facet per neighbour label; with
#'   `col_by` (cohorts) one mean curve per image coloured by its group, a
#'   facet per own and neighbour label;
#' * random labelling tests: the observed means in their envelopes, a facet
#'   per own label (per own and neighbour label beyond four neighbour
#'   labels);
#' * cross curves: a facet per pair of labels, a line per image, coloured
#'   by `col_by` where given;
#' * regions: the map of one image's regions, keyed by their size and
#'   make-up;
#' * condition tests: without `pair` a tile per pair and radius coloured by
#'   the estimate, with `pair` each subject's values and the estimate.
#'
#' @param object A result: `"local_curves"`, `"relabel_test"`,
#'   `"cross_curves"` or `"curve_regions"`.
#' @param model,data For `fortify()`: the result, and an unused argument of
#'   the generic.
#' @param map,labels,own_labels,image,envelope,what,label_from,label_to,col_by,zlim,units
#'   As in the `plot()` methods; `zlim` here is two numbers (or `NULL`).
#' @param ... Unused.
#' @return `autoplot()`: a ggplot object. `fortify()`: the data frame of
#'   `as.data.frame()`.
#' @name autoplot_methods
#' @examples
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   curves <- local_curves(tissue_cells$x, tissue_cells$y, tissue_cells$type,
#'                          breaks = seq(0, 60, by = 20), window = tissue_window)
#'   ggplot2::autoplot(curves) + ggplot2::theme_minimal()
#' }
NULL

# Aesthetics by column name, so that no column reads as a variable here.
aes_of <- function(...) do.call(ggplot2::aes, lapply(list(...), as.name))

need_ggplot <- function() need_package("ggplot2", "autoplot()")

# Colour (and beyond twelve labels, line type) scales keyed by label name.
label_scales <- function(labels, title, fill = FALSE) {
  style <- label_style(labels)
  out <- list(ggplot2::scale_colour_manual(values = style$col, name = title,
                                           limits = labels))
  if (fill) out <- c(out, ggplot2::scale_fill_manual(values = style$col,
                                                     name = title, limits = labels))
  if (any(style$lty > 1L)) {
    out <- c(out, ggplot2::scale_linetype_manual(values = style$lty, name = title,
                                                 limits = labels))
  }
  out
}

# The window's rings as paths, closed.
window_paths <- function(window) {
  if (is.null(window)) return(NULL)
  rings <- window_list(window)
  do.call(rbind, lapply(seq_along(rings), function(k) {
    r <- rings[[k]]
    data.frame(x = c(r$x, r$x[1]), y = c(r$y, r$y[1]), ring = k)
  }))
}

window_layer <- function(window) {
  paths <- window_paths(window)
  if (is.null(paths)) return(NULL)
  ggplot2::geom_path(data = paths, mapping = aes_of(x = "x", y = "y", group = "ring"),
                     inherit.aes = FALSE, colour = "grey30")
}

#' @rdname autoplot_methods
#' @exportS3Method ggplot2::autoplot
autoplot.local_curves <- function(object, map = NULL, labels = NULL, image = NULL,
                                  zlim = NULL, units = NULL, col_by = NULL, ...) {
  need_ggplot()
  x <- object
  label_names <- dimnames(x$value)[[2]]
  chosen <- if (is.null(labels)) occurring_labels(x) else
    match_labels(labels, label_names)
  units <- plot_units(units, x$window)
  if (!is.null(map)) {
    return(curve_map_gg(x, map_bin(map, x$r), chosen, image, zlim, units))
  }
  if (!is.null(col_by)) return(image_curves_gg(x, chosen, col_by, units))
  s <- summary(x)
  mean <- s$mean
  names <- dimnames(mean)
  shown <- match(label_names[chosen], names[[2]])
  shown <- shown[!is.na(shown)]
  if (!length(shown)) abort("none of the chosen labels occurs", arg = "labels")
  d <- dim(mean)
  df <- data.frame(
    own_label = factor(rep(names[[1]], times = d[2] * d[3]), levels = names[[1]]),
    label = factor(rep(rep(names[[2]], each = d[1]), times = d[3]),
                   levels = names[[2]][shown]),
    r = rep(x$r, each = d[1] * d[2]), mean = as.vector(mean))
  df <- df[!is.na(df$label), , drop = FALSE]
  reference <- csr_reference(x, shown, names[[2]])
  ref <- if (is.null(dim(reference$value))) {
    ggplot2::geom_hline(yintercept = reference$value, colour = "grey50",
                        linetype = 2)
  } else {
    rd <- data.frame(label = factor(rep(names[[2]][shown], times = length(x$r)),
                                    levels = names[[2]][shown]),
                     r = rep(x$r, each = length(shown)),
                     value = as.vector(reference$value))
    ggplot2::geom_line(data = rd, mapping = aes_of(x = "r", y = "value",
                                                   colour = "label"),
                       linetype = 2)
  }
  ggplot2::ggplot(df, aes_of(x = "r", y = "mean", colour = "label")) +
    ref + ggplot2::geom_line() + ggplot2::geom_point(size = 1) +
    ggplot2::facet_wrap(ggplot2::vars(!!as.name("own_label")),
                        labeller = ggplot2::as_labeller(function(v) paste("around", v))) +
    label_scales(levels(df$label), "neighbour label") +
    ggplot2::labs(x = r_label(units),
                  y = paste("mean", transform_title(x$transform)),
                  caption = paste("dashed:", reference$title))
}

# One curve per image, coloured by the images' group, a facet per own and
# neighbour label.
image_curves_gg <- function(x, chosen, col_by, units) {
  if (is.null(x$image)) {
    abort("'col_by' colours the curves of images, and these curves have none",
          arg = "col_by", kind = "conflict")
  }
  mean <- summary(x, by = "image")$mean
  names <- dimnames(mean)
  d <- dim(mean)
  groups <- image_groups_of(col_by, x$images, names[[1]])
  shown <- names[[3]][stats::na.omit(match(dimnames(x$value)[[2]][chosen], names[[3]]))]
  if (!length(shown)) abort("none of the chosen labels occurs", arg = "labels")
  df <- data.frame(
    image = rep(names[[1]], times = prod(d[-1])),
    own_label = factor(rep(rep(names[[2]], each = d[1]), times = d[3] * d[4]),
                       levels = names[[2]]),
    label = factor(rep(rep(names[[3]], each = d[1] * d[2]), times = d[4]),
                   levels = shown),
    r = rep(x$r, each = prod(d[1:3])), mean = as.vector(mean))
  df <- df[!is.na(df$label), , drop = FALSE]
  df$group <- groups$group[match(df$image, names[[1]])]
  ggplot2::ggplot(df, aes_of(x = "r", y = "mean", group = "image", colour = "group")) +
    ggplot2::geom_hline(yintercept = 0, colour = "grey50", linetype = 3) +
    ggplot2::geom_line() +
    ggplot2::facet_grid(ggplot2::vars(!!as.name("own_label")),
                        ggplot2::vars(!!as.name("label"))) +
    ggplot2::scale_colour_manual(values = groups$col, name = groups$title) +
    ggplot2::labs(x = r_label(units),
                  y = paste("mean", transform_title(x$transform)),
                  caption = "rows: own label; columns: neighbour label; dotted: zero difference")
}

curve_map_gg <- function(x, bin, chosen, image, zlim, units) {
  shown <- map_image(x, image, "curves")
  at <- shown$at
  window <- shown$window
  names <- dimnames(x$value)[[2]]
  df <- data.frame(x = rep(x$x[at], length(chosen)), y = rep(x$y[at], length(chosen)),
                   label = factor(rep(names[chosen], each = length(at)),
                                  levels = names[chosen]),
                   value = as.vector(x$value[at, chosen, bin]))
  zlim <- if (is.null(zlim)) NULL else check_zlim(zlim)
  signed <- x$transform != "count"
  if (is.null(zlim) && signed) zlim <- map_limit(df$value, NULL, TRUE)
  scale <- if (signed) {
    ggplot2::scale_colour_gradient2(low = "#3B4992", mid = "grey95", high = "#A0262E",
                                    limits = zlim, oob = squish, na.value = "grey65",
                                    name = transform_key(x$transform))
  } else {
    ggplot2::scale_colour_viridis_c(limits = zlim, oob = squish,
                                    na.value = "grey65", name = "count")
  }
  ggplot2::ggplot(df, aes_of(x = "x", y = "y", colour = "value")) +
    ggplot2::geom_point(size = 0.5) + window_layer(window) +
    ggplot2::facet_wrap(ggplot2::vars(!!as.name("label"))) +
    ggplot2::coord_equal(expand = FALSE) + scale +
    ggplot2::labs(x = paste0("x", unit_suffix(units, TRUE)),
                  y = paste0("y", unit_suffix(units, TRUE)),
                  title = sprintf("r = %s%s%s", radius_names(x$r)[bin],
                                  unit_suffix(units),
                                  if (is.null(shown$image)) "" else paste(", image", shown$image)))
}

# Values outside the limits take the end colours, as in the base maps.
squish <- function(v, range = c(0, 1), only.finite = TRUE) {
  ok <- is.finite(v)
  v[ok & v < range[1]] <- range[1]
  v[ok & v > range[2]] <- range[2]
  v
}

#' @rdname autoplot_methods
#' @exportS3Method ggplot2::autoplot
autoplot.relabel_test <- function(object, labels = NULL, own_labels = NULL,
                                  image = NULL, envelope = c("global", "pointwise"),
                                  units = NULL, ...) {
  need_ggplot()
  x <- object
  shown <- test_figure_args(x, labels, own_labels, image,
                            if (missing(envelope)) "global" else envelope)
  names <- shown$names
  chosen <- shown$chosen
  owns <- shown$owns
  envelope <- shown$envelope
  df <- as.data.frame(x)
  if (!is.null(x$image)) df <- df[df$image == names[[1]][shown$k], , drop = FALSE]
  df <- df[df$label %in% names[[3]][chosen] & df$own_label %in% names[[2]][owns], ,
           drop = FALSE]
  # As plot(): pairs without values (an image without one of the labels)
  # draw nothing.
  df <- df[!is.na(df$observed), , drop = FALSE]
  df$label <- factor(df$label, levels = names[[3]][chosen])
  df$own_label <- factor(df$own_label, levels = names[[2]][owns])
  df$lo <- df[[if (envelope == "global") "global_lower" else "lower"]]
  df$hi <- df[[if (envelope == "global") "global_upper" else "upper"]]
  facets <- if (length(chosen) > 4L) {
    ggplot2::facet_grid(ggplot2::vars(!!as.name("own_label")),
                        ggplot2::vars(!!as.name("label")))
  } else {
    ggplot2::facet_wrap(ggplot2::vars(!!as.name("own_label")),
                        labeller = ggplot2::as_labeller(function(v) paste("around", v)))
  }
  units <- plot_units(units, x$window)
  ggplot2::ggplot(df, aes_of(x = "r", colour = "label", fill = "label")) +
    ggplot2::geom_ribbon(aes_of(ymin = "lo", ymax = "hi"), alpha = 0.25,
                         colour = NA) +
    ggplot2::geom_line(aes_of(y = "null_mean"), linetype = 2) +
    ggplot2::geom_line(aes_of(y = "observed")) +
    ggplot2::geom_point(aes_of(y = "observed"), size = 1) + facets +
    label_scales(levels(df$label), "neighbour label", fill = TRUE) +
    ggplot2::labs(x = r_label(units),
                  y = paste("mean", transform_title(x$transform)),
                  caption = sprintf("bands: %s envelopes of %d relabellings; dashed: their mean",
                                    envelope, x$nsim))
}

#' @rdname autoplot_methods
#' @exportS3Method ggplot2::autoplot
autoplot.cross_curves <- function(object, what = c("L_minus_r", "L", "K"),
                                  label_from = NULL, label_to = NULL, image = NULL,
                                  col_by = NULL, units = NULL, ...) {
  need_ggplot()
  what <- if (missing(what)) "L_minus_r" else
    check_choice(what, "what", c("L_minus_r", "L", "K"))
  x <- object[label_from = label_from, label_to = label_to, image = image]
  df <- as.data.frame(x)
  if (!nrow(df)) {
    abort("these curves have no pair of labels with points to plot", arg = "object")
  }
  df$value <- switch(what, K = df$K, L = df$L, L_minus_r = df$L - df$r)
  df$theo <- switch(what, K = df$theo, L = df$r, L_minus_r = 0)
  if (is.null(df$image)) df$image <- factor("1")
  ids <- levels(df$image)
  groups <- image_groups_of(col_by, x$images, ids)
  units <- plot_units(if (is.null(units)) x$units else units)
  base <- ggplot2::ggplot(df, aes_of(x = "r", y = "value", group = "image"))
  colour <- if (!is.null(groups)) {
    df$group <- groups$group[match(as.character(df$image), ids)]
    base <- ggplot2::ggplot(df, aes_of(x = "r", y = "value", group = "image",
                                       colour = "group"))
    list(ggplot2::geom_line(),
         ggplot2::scale_colour_manual(values = groups$col, name = groups$title))
  } else if (length(ids) > 1L && length(ids) <= 8L) {
    base <- ggplot2::ggplot(df, aes_of(x = "r", y = "value", group = "image",
                                       colour = "image"))
    list(ggplot2::geom_line(),
         ggplot2::scale_colour_manual(values = group_colours(ids), name = "image"))
  } else {
    base <- ggplot2::ggplot(df, aes_of(x = "r", y = "value", group = "image",
                                       colour = "label_to"))
    list(ggplot2::geom_line(alpha = if (length(ids) > 1L) 0.6 else 1),
         label_scales(levels(df$label_to), "label_to"),
         ggplot2::guides(colour = "none"))
  }
  base + ggplot2::geom_line(aes_of(y = "theo"), colour = "grey50", linetype = 2) +
    colour +
    ggplot2::facet_grid(ggplot2::vars(!!as.name("label_from")),
                        ggplot2::vars(!!as.name("label_to"))) +
    ggplot2::labs(x = r_label(units),
                  y = switch(what, K = "K(r)", L = "L(r)", L_minus_r = "L(r) - r"),
                  caption = "dashed: complete spatial randomness")
}

#' @rdname autoplot_methods
#' @exportS3Method ggplot2::autoplot
autoplot.curve_regions <- function(object, image = NULL, units = NULL, ...) {
  need_ggplot()
  x <- object
  if (is.null(x$x)) {
    abort("the map needs the point coordinates, and these regions have none",
          arg = "object")
  }
  df <- as.data.frame(x)
  window <- x$window
  if (is.null(x$image) && !is.null(image)) {
    abort("these regions have no images to choose from", arg = "image",
          kind = "conflict")
  }
  if (!is.null(x$image)) {
    ids <- unique(as.character(x$image))
    image <- if (is.null(image)) ids[1] else one_image(image, ids, "regions")
    df <- df[as.character(df$image) == image, , drop = FALSE]
    window <- image_window(x, image)
  }
  levels <- levels(droplevels(df$region))
  col <- region_colours(x)[levels]
  units <- plot_units(units, x$window)
  ggplot2::ggplot(df, aes_of(x = "x", y = "y", colour = "region")) +
    ggplot2::geom_point(size = 0.6) + window_layer(window) +
    ggplot2::coord_equal(expand = FALSE) +
    ggplot2::scale_colour_manual(values = col, limits = levels,
                                 labels = region_keys(x, levels),
                                 na.value = "grey65",
                                 name = "region (points): labels") +
    ggplot2::labs(x = paste0("x", unit_suffix(units, TRUE)),
                  y = paste0("y", unit_suffix(units, TRUE)),
                  title = if (is.null(image)) "regions" else paste("regions, image", image))
}

#' @rdname autoplot_methods
#' @exportS3Method ggplot2::fortify
fortify.local_curves <- function(model, data, ...) as.data.frame(model)

#' @rdname autoplot_methods
#' @exportS3Method ggplot2::fortify
fortify.relabel_test <- function(model, data, ...) as.data.frame(model)

#' @rdname autoplot_methods
#' @exportS3Method ggplot2::fortify
fortify.cross_curves <- function(model, data, ...) as.data.frame(model)

#' @rdname autoplot_methods
#' @exportS3Method ggplot2::fortify
fortify.curve_regions <- function(model, data, ...) as.data.frame(model)

#' @rdname autoplot_methods
#' @param pair,contrast,level For condition tests, as in their `plot()`:
#'   without `pair`, a tile per pair of labels and radius coloured by the
#'   estimate of the contrast (dots: q < 0.05, large: q < 0.01); with a
#'   pair (own and neighbour label), each subject's value per condition
#'   beside the estimate with its band, in two facets.
#' @exportS3Method ggplot2::autoplot
autoplot.condition_test <- function(object, pair = NULL, contrast = 1,
                                    level = 0.95, units = NULL, ...) {
  need_ggplot()
  x <- object
  contrasts <- setdiff(unique(x$tests$contrast), "joint")
  contrast <- check_contrast(contrast, contrasts)
  tests <- x$tests[x$tests$contrast == contrasts[contrast], , drop = FALSE]
  units <- plot_units(units)
  if (is.null(pair)) {
    tests$pair <- factor(paste(tests[[1]], "->", tests[[2]]))
    tests$pair <- factor(tests$pair, levels = rev(unique(as.character(tests$pair))))
    tests$radius <- factor(format(tests$r), levels = unique(format(x$r)))
    tests$hit <- ifelse(!is.na(tests$q_value) & tests$q_value < 0.01, "q < 0.01",
                        ifelse(!is.na(tests$q_value) & tests$q_value < 0.05,
                               "q < 0.05", NA))
    reach <- max(abs(tests$estimate), na.rm = TRUE)
    if (!is.finite(reach) || reach == 0) reach <- 1
    hits <- tests[!is.na(tests$hit), , drop = FALSE]
    return(ggplot2::ggplot(tests, aes_of(x = "radius", y = "pair", fill = "estimate")) +
      ggplot2::geom_tile() +
      ggplot2::geom_point(data = hits, mapping = aes_of(size = "hit"),
                          inherit.aes = TRUE, show.legend = nrow(hits) > 0) +
      ggplot2::scale_size_manual(values = c("q < 0.05" = 1.5, "q < 0.01" = 3),
                                 name = NULL) +
      ggplot2::scale_fill_gradient2(low = "#3B4992", mid = "grey95", high = "#A0262E",
                                    limits = c(-reach, reach),
                                    name = paste("estimate", contrasts[contrast])) +
      ggplot2::labs(x = r_label(units), y = NULL))
  }
  check_condition_pair(pair, x$tests)
  level <- check_number(level, "level")
  subj <- subject_values(x, pair)
  subj$panel <- "per subject"
  est <- tests[tests[[1]] == pair[1] & tests[[2]] == pair[2], , drop = FALSE]
  mult <- if (!is.null(est$df) && all(is.finite(est$df[!is.na(est$df)]))) {
    stats::qt(1 - (1 - level) / 2, est$df)
  } else stats::qnorm(1 - (1 - level) / 2)
  band <- data.frame(r = est$r, estimate = est$estimate,
                     lower = est$estimate - mult * est$std_error,
                     upper = est$estimate + mult * est$std_error,
                     panel = sprintf("estimate %s, %g%% band", contrasts[contrast],
                                     100 * level))
  panels <- c("per subject", band$panel[1])
  subj$panel <- factor(subj$panel, panels)
  band$panel <- factor(band$panel, panels)
  ggplot2::ggplot(subj, aes_of(x = "r", y = "value")) +
    ggplot2::geom_point(aes_of(colour = "condition"),
                        position = ggplot2::position_dodge(width = diff(range(x$r)) / 30 + 1e-9)) +
    ggplot2::geom_ribbon(data = band, mapping = aes_of(x = "r", ymin = "lower", ymax = "upper"),
                         inherit.aes = FALSE, fill = "grey50", alpha = 0.3) +
    ggplot2::geom_hline(data = band[1, , drop = FALSE], ggplot2::aes(yintercept = 0),
                        linetype = 3) +
    ggplot2::geom_line(data = band, mapping = aes_of(x = "r", y = "estimate")) +
    ggplot2::facet_wrap(ggplot2::vars(!!as.name("panel")), scales = "free_y") +
    ggplot2::scale_colour_manual(values = group_colours(x$levels), name = "condition") +
    ggplot2::labs(x = r_label(units), y = NULL,
                  title = paste(pair[1], "->", pair[2]))
}

#' @rdname autoplot_methods
#' @exportS3Method ggplot2::fortify
fortify.condition_test <- function(model, data, ...) as.data.frame(model)
