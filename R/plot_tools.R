# Drawing tools every plot method shares: the colours of labels and groups,
# the panels of one call inside the figure region it is given, legends and
# colour keys in space of their own, and map extents.

# Twelve colours told apart on a white ground and by most colour-blind
# readers: Okabe-Ito first, then Dark 2 and Tableau hues unlike them.
label_palette <- function() {
  oi <- grDevices::palette.colors(9, "Okabe-Ito")
  d2 <- grDevices::palette.colors(8, "Dark 2")
  tb <- grDevices::palette.colors(10, "Tableau 10")
  unname(c(oi[c(6, 2, 4, 8, 3, 7)], d2[c(3, 5, 7)], oi[1], oi[5], tb[4]))
}

# Label name -> slot in the palette, for the whole session, so that a label
# keeps its colour from one figure to the next whatever else is drawn.
palette_slots <- new.env(parent = emptyenv())
palette_slots$names <- character(0)
palette_slots$fixed <- character(0)

#' Colours of labels, the same in every figure
#'
#' Every plot of the package colours a label by its name, through one
#' palette for the session: the first time a label is drawn (or asked for
#' here) it takes the next free colour, and it keeps it in every later
#' figure, whatever other labels are drawn beside it and whether the labels
#' came as a factor or as character. Labels new to the session take their
#' colours in alphabetical order, so that the same labels get the same
#' colours in every session that draws them first. The palette has twelve
#' colours told apart by most readers (from [grDevices::palette.colors()]'s
#' Okabe-Ito, Dark 2 and Tableau 10); beyond twelve labels the colours
#' repeat, and the curves of the 13th to 24th label are dashed, and so on.
#'
#' The result fits ggplot2's `scale_colour_manual(values = )` as it is.
#'
#' @param labels Label names (character or a factor; a factor's levels
#'   count, used or not). `NULL` with `reset` only.
#' @param values Colours to fix for `labels` (one each, or one for all):
#'   they replace the palette's for the rest of the session.
#' @param reset If `TRUE`, forget every colour given so far (before
#'   `labels` take theirs).
#' @return A named character vector of colours, one per distinct label, in
#'   the order of `labels` (for a factor, of its levels).
#' @export
#' @examples
#' label_colours(c("tumour", "T cell"))
#' label_colours(factor(c("T cell", "stroma", "tumour")))
label_colours <- function(labels = NULL, values = NULL, reset = FALSE) {
  reset <- check_flag(reset, "reset")
  if (reset) {
    palette_slots$names <- character(0)
    palette_slots$fixed <- character(0)
  }
  if (is.null(labels)) {
    if (!is.null(values)) abort("'values' needs 'labels' to colour", arg = "values",
                                kind = "missing")
    return(invisible(stats::setNames(character(0), character(0))))
  }
  names <- label_keys(labels)
  if (!is.null(values)) {
    if (!is.character(values) && !is.numeric(values) ||
        !length(values) %in% c(1L, length(names))) {
      abort("'values' must be one colour per label (", length(names), ") or ",
            "one for all, not ", describe(values), arg = "values",
            kind = "shape")
    }
    ok <- tryCatch({grDevices::col2rgb(values); TRUE}, error = function(e) FALSE)
    if (!ok) abort("'values' must be colours, not ", describe(values),
                   arg = "values")
    values <- rep_len(as.character(values), length(names))
    fixed <- palette_slots$fixed
    fixed[names] <- values
    palette_slots$fixed <- fixed
  }
  label_style(names)$col
}

# Distinct names of labels, as character, keeping a factor's level order.
label_keys <- function(labels) {
  if (is.factor(labels)) return(levels(labels))
  if (!is.atomic(labels)) {
    abort("'labels' must be label names, not ", describe(labels),
          arg = "labels", kind = "type")
  }
  unique(as.character(labels[!is.na(labels)]))
}

# Colour and line type of each of `names`, registering the new ones.
label_style <- function(names) {
  names <- as.character(names)
  new <- setdiff(unique(names), palette_slots$names)
  if (length(new)) {
    palette_slots$names <- c(palette_slots$names, sort(new, method = "radix"))
  }
  slot <- match(names, palette_slots$names) - 1L
  palette <- label_palette()
  col <- palette[slot %% length(palette) + 1L]
  fixed <- palette_slots$fixed
  mine <- names %in% names(fixed)
  col[mine] <- fixed[names[mine]]
  list(col = stats::setNames(col, names),
       lty = stats::setNames(slot %/% length(palette) %% 6L + 1L, names))
}

# Colours of image groups (a condition, a patient): their own palette in
# the order of the groups, so that groups never take a label's colour slot.
group_colours <- function(groups) {
  palette <- label_palette()[c(7, 9, 1, 2, 3, 4, 5, 6, 8, 10, 11, 12)]
  stats::setNames(palette[(seq_along(groups) - 1L) %% length(palette) + 1L],
                  groups)
}

# The group of each image, from `col_by`: a column of the image table or a
# vector named by image id. NULL when not given.
image_groups_of <- function(col_by, images, ids) {
  if (is.null(col_by)) return(NULL)
  if (is.character(col_by) && length(col_by) == 1L && is.null(names(col_by))) {
    if (is.null(images) || !col_by %in% names(images)[-1]) {
      abort("'col_by' must name a column of the images' table (",
            if (is.null(images)) "these results have none" else
              short_list(names(images)[-1]),
            ") or be a vector named by image, not ", describe(col_by),
            arg = "col_by")
    }
    group <- images[[col_by]][match(ids, as.character(images$image))]
    title <- col_by
  } else {
    if (is.null(names(col_by)) || !is.atomic(col_by)) {
      abort("'col_by' must name a column of the images' table or be a ",
            "vector named by image, not ", describe(col_by), arg = "col_by",
            kind = "type")
    }
    missing <- setdiff(ids, names(col_by))
    if (length(missing)) {
      abort("'col_by' names no group for the images ", short_list(missing),
            arg = "col_by")
    }
    group <- col_by[ids]
    title <- "group"
  }
  group <- if (is.factor(group)) droplevels(group) else factor(group)
  list(group = group, title = title, col = group_colours(levels(group)))
}

# The figure region of one call and the boxes of its panels -----------------

# The current device has a layout of more than one cell set by the user.
user_layout <- function() {
  grDevices::dev.cur() > 1L && prod(graphics::par("mfrow")) > 1L
}

# Opens the next figure region (the next cell of the user's layout, or a new
# page) and divides it into `n` panel boxes and, if `key` gives its size in
# inches (`width`, `height`; `side` "right" or "bottom"), a box for a legend.
# `aspect` (height / width of a panel's plot region) fixes map panels to the
# window's shape; curves get panels near 3:4. `layout = TRUE` takes the
# whole page even in a user's layout. Returns the panel set; draw panel i
# after start_panel(set, i), and call end_panels(set) when done: it resets
# only the parameters set here.
open_panels <- function(n, key = NULL, aspect = NULL, layout = NULL,
                        mar = c(3.3, 3.5, 2.9, 0.8), key_fun = NULL,
                        grid = NULL) {
  if (!is.null(layout) && !(is.logical(layout) && length(layout) == 1L &&
                            !is.na(layout))) {
    abort("'layout' must be TRUE, FALSE or NULL, not ", describe(layout),
          arg = "layout", kind = "type")
  }
  saved <- list()
  if (isTRUE(layout) && user_layout()) {
    saved <- graphics::par(mfrow = c(1, 1))
  }
  in_cell <- user_layout()
  before <- graphics::par(c("mar", "cex", "mgp", "xpd", "tcl"))
  graphics::plot.new()
  fin <- graphics::par("fin")
  line <- graphics::par("mai")[1] / max(graphics::par("mar")[1], 1e-6)
  # Key size once the text size is known: it depends on the lines' height.
  if (is.function(key_fun)) {
    first <- if (is.null(grid)) panel_grid(n, fin[1], fin[2], mar * line, aspect) else grid
    key <- key_fun(fin, before$cex * panel_cex(first, in_cell))
  }
  # Of the places offered for the key, the one that leaves the panels the
  # most room.
  if (!is.null(key) && is.null(key$side)) {
    room <- vapply(key, function(k) {
      size <- key_room(k, fin)
      attr(panel_grid(n, fin[1] - size[1], fin[2] - size[2], mar * line, aspect,
                      fixed = grid), "score")
    }, numeric(1))
    key <- key[[which.max(room)]]
  }
  size <- key_room(key, fin)
  key_w <- size[1]
  key_h <- size[2]
  W <- fin[1] - key_w
  H <- fin[2] - key_h
  if (is.null(grid)) grid <- as.vector(panel_grid(n, W, H, mar * line, aspect))
  cex <- panel_cex(grid, in_cell)
  graphics::par(cex = before$cex * cex, mgp = c(2, 0.6, 0), tcl = -0.35)
  line <- line * cex
  m <- mar * line
  cw <- W / grid[2]
  ch <- H / grid[1]
  boxes <- matrix(NA_real_, n, 4, dimnames = list(NULL, c("x0", "x1", "y0", "y1")))
  for (i in seq_len(n)) {
    row <- (i - 1L) %/% grid[2]
    col <- (i - 1L) %% grid[2]
    x0 <- col * cw + m[2]
    x1 <- (col + 1) * cw - m[4]
    y1 <- fin[2] - row * ch - m[3]
    y0 <- fin[2] - (row + 1) * ch + m[1]
    if (!is.null(aspect)) {
      # The largest box of the window's shape, centred in its cell.
      w <- min(x1 - x0, (y1 - y0) / aspect)
      h <- w * aspect
      x0 <- (x0 + x1 - w) / 2
      x1 <- x0 + w
      y0 <- (y0 + y1 - h) / 2
      y1 <- y0 + h
    }
    boxes[i, ] <- c(x0, x1, y0, y1)
  }
  # The key beside the panels that are drawn, not at the far edge of a
  # figure the panels leave partly empty.
  used_w <- if (is.null(aspect)) W else max(boxes[, "x1"]) + m[4]
  used_h <- if (is.null(aspect)) H else fin[2] - min(boxes[, "y0"]) + m[1]
  key_box <- if (key_w > 0) {
    c(min(used_w, W), min(used_w, W) + key_w,
      max(0, min(boxes[, "y0"]) - m[1]), fin[2])
  } else if (key_h > 0) {
    c(0, fin[1], max(0, fin[2] - used_h - key_h), max(0, fin[2] - used_h))
  }
  set <- list(boxes = boxes, key = key_box, fin = fin, line = line,
              key_ncol = if (is.null(key$ncol)) 1L else key$ncol,
              before = before, saved = saved, opened = FALSE, in_cell = in_cell)
  panel_record$last <- set
  set
}

# The width and height a key takes from the panels.
key_room <- function(key, fin) {
  if (is.null(key)) return(c(0, 0))
  if (key$side == "right") c(min(key$width, 0.45 * fin[1]), 0) else
    c(0, min(key$height, 0.45 * fin[2]))
}

# Rows and columns for n panels that give the largest plot regions (or the
# `fixed` ones), with their score, the plot area, as an attribute.
panel_grid <- function(n, W, H, m, aspect, fixed = NULL) {
  best <- c(1, n)
  score <- -Inf
  for (cols in if (is.null(fixed)) seq_len(n) else fixed[2]) {
    rows <- if (is.null(fixed)) ceiling(n / cols) else fixed[1]
    pw <- W / cols - m[2] - m[4]
    ph <- H / rows - m[1] - m[3]
    if (pw <= 0 || ph <= 0) next
    s <- if (!is.null(aspect)) {
      w <- min(pw, ph / aspect)
      w * w * aspect
    } else {
      # Curves read best near 3:4; a long thin panel loses.
      shape <- (ph / pw) / 0.75
      pw * ph * min(shape, 1 / shape)^0.7
    }
    # Empty cells cost a little, so that 4 panels go 2 x 2 not 1 x 5.
    s <- s * (1 - 0.02 * (rows * cols - n))
    if (s > score) {
      score <- s
      best <- c(rows, cols)
    }
  }
  structure(best, score = score)
}

# Text shrinks with the panels, as par(mfrow) shrinks it; a user's layout
# has shrunk it already.
panel_cex <- function(grid, in_cell) {
  if (in_cell) return(1)
  if (max(grid) >= 3) 0.66 else if (max(grid) == 2) 0.83 else 1
}

# The last panel set drawn: tests read what a reviewer would see.
panel_record <- new.env(parent = emptyenv())

as_plt <- function(set, box) {
  c(box[1] / set$fin[1], box[2] / set$fin[1], box[3] / set$fin[2],
    box[4] / set$fin[2])
}

# Makes panel i the plot region of the next high-level call, in the figure
# already opened.
start_panel <- function(set, i) {
  graphics::par(plt = as_plt(set, set$boxes[i, ]), new = TRUE)
  invisible()
}

# Starts the key box as a plot region of user coordinates 0..1.
start_key <- function(set) {
  graphics::par(plt = as_plt(set, set$key), new = TRUE)
  graphics::plot.new()
  graphics::plot.window(c(0, 1), c(0, 1), xaxs = "i", yaxs = "i")
  invisible()
}

# Resets what open_panels() set. With keep = TRUE the last panel stays the
# plot region, so that points or outlines can be added to it.
end_panels <- function(set, keep = FALSE) {
  if (keep) {
    graphics::par(set$before[c("cex", "mgp", "tcl", "xpd")])
  } else {
    graphics::par(set$before)
  }
  if (length(set$saved)) graphics::par(set$saved)
  invisible()
}

# A legend in the key box, left-aligned (right key) or centred (bottom
# key); records its extent, in inches of the figure, for the tests.
draw_key_legend <- function(set, ...) {
  start_key(set)
  at <- if (set$key[2] - set$key[1] < set$fin[1]) "left" else "center"
  drawn <- graphics::legend(at, ..., bty = "n", xpd = NA)
  args <- list(...)
  panel_record$entries <- stats::setNames(rep_len(args$col, length(args$legend)),
                                          args$legend)
  rect <- drawn$rect
  box <- set$key
  panel_record$legend <- c(box[1] + rect$left * (box[2] - box[1]),
                           box[1] + (rect$left + rect$w) * (box[2] - box[1]),
                           box[3] + (rect$top - rect$h) * (box[4] - box[3]),
                           box[3] + rect$top * (box[4] - box[3]))
  invisible(drawn)
}

# The size, in inches, a legend of these entries needs, at the text size
# the panels will have (`cex` relative to the current one).
legend_size <- function(legend, title = NULL, ncol = 1L, cex = 1, ...) {
  char_w <- graphics::strwidth("M", units = "inches", cex = cex)
  line_h <- graphics::strheight("M", units = "inches", cex = cex) * 1.8
  text_w <- max(graphics::strwidth(legend, units = "inches", cex = cex))
  title_w <- if (is.null(title)) 0 else
    graphics::strwidth(title, units = "inches", cex = cex)
  rows <- ceiling(length(legend) / ncol)
  list(width = max(ncol * (text_w + 4 * char_w), title_w + 2 * char_w) + char_w,
       height = (rows + !is.null(title)) * line_h + 1.5 * char_w)
}

# A legend to the right of the panels when the figure is wide, below them
# when it is tall: the side that takes less of the panels' room.
key_for <- function(legend, title = NULL) {
  force(legend)
  function(fin, cex) {
    right <- legend_size(legend, title, 1L, cex)
    per_entry <- legend_size(legend, NULL, 1L, cex)$width
    ncol <- max(1L, min(length(legend), floor(fin[1] / per_entry)))
    below <- legend_size(legend, title, ncol, cex)
    list(list(side = "right", width = right$width, height = right$height,
              ncol = 1L),
         list(side = "bottom", width = below$width, height = below$height,
              ncol = ncol))
  }
}

# Map panels: the window's (or points') extent ----------------------------

map_extent <- function(x, y, window) {
  if (!is.null(window)) {
    rings <- window_list(window)
    x <- c(x, unlist(lapply(rings, `[[`, "x")))
    y <- c(y, unlist(lapply(rings, `[[`, "y")))
  }
  xr <- range(x, finite = TRUE)
  yr <- range(y, finite = TRUE)
  if (!all(is.finite(c(xr, yr)))) return(list(x = c(0, 1), y = c(0, 1)))
  pad <- 0.02 * max(diff(xr), diff(yr), 1e-12)
  list(x = xr + c(-pad, pad), y = yr + c(-pad, pad))
}

extent_aspect <- function(extent) diff(extent$y) / diff(extent$x)

# Colour of each value on a palette over `limit`; NA values (points outside
# the window) a mid grey, seen on white and told from the palette.
shade_values <- function(v, limit, col) {
  i <- ceiling((v - limit[1]) / diff(limit) * length(col))
  shade <- col[pmin(pmax(i, 1L), length(col))]
  shade[is.na(v)] <- "grey65"
  shade
}

# A vertical colour bar with its title above it, in a box (inches of the
# figure) of its own.
draw_colour_key <- function(set, box, limit, col, title, missing = FALSE) {
  graphics::par(plt = as_plt(set, box), new = TRUE)
  graphics::plot.new()
  graphics::plot.window(c(0, 1), limit, xaxs = "i", yaxs = "i")
  steps <- seq(limit[1], limit[2], length.out = length(col) + 1L)
  graphics::rect(0, steps[-length(steps)], 1, steps[-1], col = col, border = NA)
  graphics::box(lwd = 0.5)
  at <- graphics::axTicks(4)
  graphics::axis(4, at = at, las = 1, cex.axis = 0.8, mgp = c(2, 0.4, 0))
  # Along the bar, so that a long title takes no width from the panels;
  # just beyond the tick labels, however wide they are.
  ticks <- max(graphics::strwidth(format(at), units = "inches",
                                  cex = 0.8 * graphics::par("cex")))
  graphics::mtext(title, side = 4, line = 0.9 + ticks / set$line,
                  cex = 0.8 * graphics::par("cex"))
  if (missing) {
    # The grey of points without a value, keyed under the bar.
    per_inch <- diff(limit) / (box[4] - box[3])
    y <- limit[1] - c(1.1, 0.5) * set$line * per_inch
    graphics::rect(0, y[1], 1, y[2], col = "grey65", border = NA, xpd = NA)
    graphics::text(1, mean(y), "no value", pos = 4, cex = 0.7, xpd = NA)
  }
  invisible()
}

# The value range of a map: given, or that of the values (symmetric about
# zero for signed values).
map_limit <- function(v, zlim, signed) {
  if (!is.null(zlim)) return(zlim)
  limit <- range(v, finite = TRUE)
  if (!all(is.finite(limit))) limit <- c(-1, 1)
  if (signed) limit <- c(-1, 1) * max(abs(limit))
  if (limit[1] == limit[2]) limit <- limit + c(-1, 1)
  limit
}

check_zlim <- function(zlim) {
  if (is.null(zlim) || identical(zlim, "panel")) return(zlim)
  if (!is.numeric(zlim) || length(zlim) != 2L || anyNA(zlim) ||
      !(zlim[1] < zlim[2])) {
    abort("'zlim' must be two increasing numbers (one scale for all panels) ",
          "or \"panel\" (a scale per panel), not ", describe(zlim),
          arg = "zlim")
  }
  as.double(zlim)
}

# Draws maps of one value per point, one panel per column of `v`, with a
# shared colour key at the right or one beside each panel (`zlim =
# "panel"`). Points with NA values (outside the window) are grey.
draw_maps <- function(px, py, v, titles, window, col, zlim, signed,
                      key_title, user, layout, units = NULL) {
  zlim <- check_zlim(zlim)
  per_panel <- identical(zlim, "panel")
  extent <- map_extent(px, py, window)
  n <- ncol(v)
  limits <- lapply(seq_len(n), function(k) {
    map_limit(if (per_panel) v[, k] else v, if (per_panel) NULL else zlim, signed)
  })
  key_w <- function(fin, cex) {
    # Gap, bar, ticks, tick labels and the title's line.
    line <- graphics::strheight("M", units = "inches", cex = cex) * 1.6
    w <- max(graphics::strwidth(format(pretty(unlist(limits))),
                                units = "inches", cex = 0.8 * cex)) +
      0.15 + 3.2 * line
    list(side = "right", width = w, height = 0)
  }
  # A shared key takes a strip at the right; per-panel keys widen each
  # panel's right margin.
  mar <- c(3.3, 3.5, 2.9, if (per_panel) 5 else 0.8)
  set <- open_panels(n, aspect = extent_aspect(extent), layout = layout, mar = mar,
                     key_fun = if (per_panel) NULL else key_w)
  on.exit(end_panels(set, keep = n == 1L && !per_panel))
  for (k in seq_len(n)) {
    shade <- shade_values(v[, k], limits[[k]], col)
    start_panel(set, k)
    args <- with_user(list(
      x = px, y = py, col = shade, pch = 16, cex = 0.5, asp = 1,
      xlim = extent$x, ylim = extent$y, xaxs = "i", yaxs = "i",
      xlab = paste0("x", unit_suffix(units, TRUE)),
      ylab = paste0("y", unit_suffix(units, TRUE)), main = titles[k]), user)
    do.call(graphics::plot, args)
    if (!is.null(window)) draw_window(window)
    if (per_panel) {
      b <- set$boxes[k, ]
      kb <- c(b[2] + 0.5 * set$line, b[2] + 1.1 * set$line, b[3], b[4])
      draw_colour_key(set, kb, limits[[k]], col, key_title, anyNA(v[, k]))
      # The panel's region again, for what is drawn after this panel.
      graphics::par(plt = as_plt(set, b))
      graphics::plot.window(extent$x, extent$y, asp = 1, xaxs = "i", yaxs = "i")
    }
  }
  if (!per_panel) {
    kb <- set$key
    kb <- c(kb[1] + 0.15, kb[1] + 0.15 + 0.6 * set$line,
            min(set$boxes[, "y0"]), max(set$boxes[, "y1"]))
    last <- set$boxes[n, ]
    draw_colour_key(set, kb, limits[[1]], col, key_title, anyNA(v))
    graphics::par(plt = as_plt(set, last))
    graphics::plot.window(extent$x, extent$y, asp = 1, xaxs = "i", yaxs = "i")
  }
  panel_record$last <- set
  invisible(set)
}

# Units of distance ------------------------------------------------------

# The units to write on axes: those given, else those the result keeps
# (from a ppp's unitname); NULL for none.
plot_units <- function(units, window = NULL) {
  if (is.null(units)) units <- result_units(window)
  if (is.null(units)) return(NULL)
  if (inherits(units, "unitname")) units <- unclass(units)
  if (is.list(units)) units <- units[[min(2L, length(units))]]
  if (!is.character(units) || !length(units) || is.na(units[1])) {
    abort("'units' must be the name of the distance unit, as a string, not ",
          describe(units), arg = "units", kind = "type")
  }
  units <- units[length(units)]
  if (units %in% c("", "unit", "units")) NULL else units
}

# The unit a result's window (or the first of a cohort's) came with.
result_units <- function(window) {
  if (is.null(window)) return(NULL)
  if (!inherits(window, "tw_window") && is.list(window) && length(window)) {
    window <- window[[1]]
  }
  attr(window, "units")
}

unit_suffix <- function(units, brackets = FALSE) {
  if (is.null(units)) return("")
  if (brackets) paste0(" (", units, ")") else paste0(" ", units)
}

r_label <- function(units) paste0("r", unit_suffix(units, TRUE))

# Colours that R can draw, or a refusal naming 'col': R's own error would
# come from deep inside the drawing, naming no argument.
check_colours <- function(col) {
  if (is.null(col)) return(NULL)
  drawable <- tryCatch({
    grDevices::col2rgb(col)
    TRUE
  }, error = function(e) FALSE)
  if (!drawable) {
    abort("'col' must be colours (names, \"#RRGGBB\" strings or palette ",
          "numbers), not ", describe(col), arg = "col")
  }
  col
}

# `image` as one of the image ids `ids` of a figure's result (`what`, in
# the message).
one_image <- function(image, ids, what) {
  if (!is.atomic(image) || length(image) != 1L || !as.character(image) %in% ids) {
    abort("'image' must be one image of the ", what, " (", short_list(ids),
          "), not ", describe(image), arg = "image")
  }
  as.character(image)
}

# The points and window of the one image a map shows (the first image by
# default), or all points and the window when there are none. `what` names
# the result in messages ("curves", "regions").
map_image <- function(x, image, what) {
  if (is.null(x$x) || is.null(x$y)) {
    abort("the map needs the point coordinates, and these ", what,
          " have none", arg = "x")
  }
  if (is.null(x$image)) {
    if (!is.null(image)) {
      abort("these ", what, " have no images to choose from", arg = "image",
            kind = "conflict")
    }
    return(list(at = seq_along(x$x), window = x$window, image = NULL))
  }
  ids <- unique(as.character(x$image))
  image <- if (is.null(image)) ids[1] else one_image(image, ids, what)
  window <- x$window
  if (!is.null(window) && !inherits(window, "tw_window")) {
    window <- window[[image]]
  }
  list(at = which(as.character(x$image) == image), window = window,
       image = image)
}
