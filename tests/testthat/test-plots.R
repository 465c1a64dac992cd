# Figures drawn to a PNG device, checked for what a reviewer sees: colours
# that follow the label, layouts left as the user set them, legends clear of
# the panels.

plot_fixture <- function(labels = c("a", "b", "c"), n = 300, seed = 3) {
  w <- pattern_windows()$rectangle
  p <- labelled_pattern(w, n, labels, seed)
  list(p = p, w = w)
}

with_png <- function(code, width = 900, height = 600) {
  path <- tempfile(fileext = ".png")
  grDevices::png(path, width, height)
  on.exit({grDevices::dev.off(); unlink(path)})
  force(code)
}

# Boxes c(x0, x1, y0, y1) overlap when both ranges do.
overlaps <- function(a, b) a[1] < b[2] && b[1] < a[2] && a[3] < b[4] && b[3] < a[4]

last_set <- function() tarnWeave:::panel_record$last
last_entries <- function() tarnWeave:::panel_record$entries

test_that("a label has its colour by name in every figure and for factor or character", {
  f <- plot_fixture(c("tumour", "T cell", "stroma"))
  chr <- as.character(f$p$labels)
  rev_factor <- factor(chr, levels = c("stroma", "T cell", "tumour"))
  curves <- local_curves(f$p$x, f$p$y, chr, breaks = c(0, 0.1, 0.2), window = f$w)
  curves_f <- local_curves(f$p$x, f$p$y, rev_factor, breaks = c(0, 0.1, 0.2),
                           window = f$w)
  set.seed(1)
  test <- relabel_test(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2),
                       window = f$w, nsim = 9, level = 0.8)
  colours <- label_colours(c("tumour", "T cell", "stroma"))
  expect_identical(label_colours(rev_factor)[names(colours)], colours)
  expect_equal(anyDuplicated(colours), 0L)
  drawn <- list()
  with_png({
    plot(test, labels = c("tumour", "T cell"))
    drawn$test_two <- last_entries()
    plot(test)
    drawn$test_all <- last_entries()
    plot(curves)
    drawn$curves <- last_entries()
    plot(curves_f, labels = "T cell")
    drawn$curves_f <- last_entries()
  })
  for (d in drawn) {
    shown <- intersect(names(d), names(colours))
    expect_identical(d[shown], colours[shown])
  }
  # Colours the user fixes hold in the plots too, until a reset.
  label_colours("T cell", values = "red")
  with_png(plot(curves))
  expect_identical(last_entries()[["T cell"]], "red")
  label_colours(reset = TRUE)
  expect_false(identical(label_colours("T cell")[[1]], "red"))
  expect_error(label_colours("a", values = c("red", "blue")), class = "tarnWeave_error")
  expect_error(label_colours("a", values = "nocolour"), class = "tarnWeave_error")
})

test_that("more labels than colours cycle with other line types", {
  label_colours(reset = TRUE)
  style <- tarnWeave:::label_style(sprintf("L%02d", 1:14))
  expect_equal(anyDuplicated(paste(style$col, style$lty)), 0L)
  expect_equal(unname(style$lty[c(1, 12, 13, 14)]), c(1L, 1L, 2L, 2L))
})

test_that("in a user's layout every call fills one cell and keeps the layout", {
  f <- plot_fixture()
  curves <- local_curves(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2),
                         window = f$w)
  set.seed(2)
  test <- relabel_test(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2),
                       window = f$w, nsim = 9, per_point = TRUE, level = 0.8)
  cross <- cross_curves(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2),
                        window = f$w)
  set.seed(1)
  regions <- curve_regions(curves, k = 2)
  calls <- list(function() plot(test, own_labels = "a"),
                function() plot(curves, map = 0.2, zlim = c(-2, 2)),
                function() plot(cross, label_from = "a"),
                function() plot(regions),
                function() plot(test, map = 0.1, labels = "b"),
                function() plot(curves))
  with_png({
    graphics::par(mfrow = c(2, 3))
    for (k in seq_along(calls)) {
      calls[[k]]()
      expect_equal(graphics::par("mfg"), c((k - 1) %/% 3 + 1, (k - 1) %% 3 + 1, 2, 3))
      expect_equal(graphics::par("mfrow"), c(2, 3))
    }
  }, 1500, 900)
  # layout = TRUE takes the page, and gives the layout back.
  with_png({
    graphics::par(mfrow = c(1, 2))
    plot(curves, layout = TRUE)
    expect_equal(graphics::par("mfrow"), c(1, 2))
  })
  expect_error(with_png(plot(curves, layout = "yes")), class = "tarnWeave_error")
})

test_that("legends and colour keys stay clear of every panel", {
  f <- plot_fixture(c("a", "b", "c", "d", "e", "f"), n = 400)
  curves <- local_curves(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2),
                         window = f$w)
  set.seed(2)
  test <- relabel_test(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2),
                       window = f$w, nsim = 9, level = 0.8)
  cross <- cross_curves(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2),
                        window = f$w)
  cases <- list(
    curves = function() plot(curves),
    test = function() plot(test, labels = 1:3),
    cross = function() plot(cross, label_from = c("a", "b")),
    map = function() plot(curves, map = 0.1))
  sizes <- list(c(900, 600), c(500, 800))
  for (name in names(cases)) for (size in sizes) {
    with_png({
      cases[[name]]()
      set <- last_set()
      legend <- if (name == "map") set$key else tarnWeave:::panel_record$legend
      for (i in seq_len(nrow(set$boxes))) {
        expect_false(overlaps(legend, set$boxes[i, ]),
                     label = paste(name, "legend and panel", i, size[1]))
      }
      # Inside the figure: nothing cut off at the device's edge.
      expect_true(all(legend >= -1e-9) && legend[2] <= set$fin[1] + 1e-9 &&
                    legend[4] <= set$fin[2] + 1e-9, label = name)
    }, size[1], size[2])
  }
})

test_that("many neighbour labels get a panel each; maps take zlim without warnings", {
  f <- plot_fixture(c("a", "b", "c", "d", "e", "f"), n = 400)
  set.seed(2)
  test <- relabel_test(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2),
                       window = f$w, nsim = 9, per_point = TRUE, level = 0.8)
  curves <- local_curves(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2),
                         window = f$w)
  with_png({
    plot(test)
    expect_equal(nrow(last_set()$boxes), 36L)
    plot(test, own_labels = 1:2, labels = 1:4)
    expect_equal(nrow(last_set()$boxes), 2L)
    for (zlim in list(NULL, c(-2, 2), "panel")) {
      expect_silent(plot(curves, map = 0.2, zlim = zlim))
      expect_silent(plot(test, map = 0.2, labels = 1:2, zlim = zlim))
    }
    expect_error(plot(curves, map = 0.2, zlim = c(2, -2)), class = "tarnWeave_error")
    expect_error(plot(curves, map = 0.2, zlim = "shared"), "'zlim' must be")
  })
})
