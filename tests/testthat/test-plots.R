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
                       window = f$w, nsim = 39, level = 0.8)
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
                       window = f$w, nsim = 39, per_point = TRUE, level = 0.8)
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
                       window = f$w, nsim = 39, level = 0.8)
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
                       window = f$w, nsim = 39, per_point = TRUE, level = 0.8)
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

cohort_fixture <- function() {
  w <- pattern_windows()$rectangle
  d <- do.call(rbind, lapply(1:6, function(i) {
    p <- labelled_pattern(w, 100, c("a", "b"), i)
    data.frame(x = p$x, y = p$y, type = p$labels, image = paste0("s", i),
               condition = if (i %% 2) "control" else "treated")
  }))
  list(d = d, w = w)
}

test_that("col_by colours one line per image by its group, with a legend of groups", {
  f <- cohort_fixture()
  cross <- cross_curves(f$d, labels = "type", image = "image",
                        breaks = c(0, 0.1, 0.2), window = f$w)
  named <- c(s1 = "p1", s2 = "p1", s3 = "p2", s4 = "p2", s5 = "p3", s6 = "p3")
  with_png({
    plot(cross, col_by = "condition")
    expect_identical(names(last_entries()),
                     c("control (3)", "treated (3)", "complete spatial randomness"))
    plot(cross, col_by = named, label_from = "a")
    expect_identical(names(last_entries())[1:3], c("p1 (2)", "p2 (2)", "p3 (2)"))
    expect_equal(anyDuplicated(last_entries()[1:3]), 0L)
    # The groups of the images kept, not of the whole cohort.
    plot(cross, col_by = "condition", image = c("s1", "s3"))
    expect_identical(names(last_entries())[1], "control (2)")
    cases <- list("patient", c(s1 = "p1"), list(1, 2))
    for (col_by in cases) {
      expect_error(plot(cross, col_by = col_by), class = "tarnWeave_error",
                   info = deparse(col_by))
    }
    # Local curves: one mean curve per image, a panel per own and
    # neighbour label.
    curves <- local_curves(f$d, labels = "type", image = "image",
                           breaks = c(0, 0.1, 0.2), window = f$w)
    plot(curves, col_by = "condition")
    expect_equal(nrow(last_set()$boxes), 4L)
    expect_identical(names(last_entries())[1:2], c("control (3)", "treated (3)"))
    single <- local_curves(f$d$x, f$d$y, f$d$type, breaks = c(0, 0.1), window = f$w)
    expect_error(plot(single, col_by = "condition"), class = "tarnWeave_error_conflict")
  })
  skip_if_not_installed("ggplot2")
  groups <- unname(tarnWeave:::group_colours(c("control", "treated")))
  built <- ggplot2::ggplot_build(ggplot2::autoplot(cross, col_by = "condition"))
  expect_setequal(unique(built$data[[2]]$colour), groups)
  curves <- local_curves(f$d, labels = "type", image = "image",
                         breaks = c(0, 0.1, 0.2), window = f$w)
  built <- ggplot2::ggplot_build(ggplot2::autoplot(curves, col_by = "condition"))
  expect_setequal(unique(built$data[[2]]$colour), groups)
  expect_identical(length(unique(built$data[[2]]$PANEL)), 4L)
})

test_that("autoplot() builds ggplots with the base figures' label colours; fortify() is the long data", {
  skip_if_not_installed("ggplot2")
  f <- plot_fixture(c("tumour", "T cell", "stroma"))
  curves <- local_curves(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2),
                         window = f$w)
  set.seed(4)
  test <- relabel_test(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2),
                       window = f$w, nsim = 39)
  cross <- cross_curves(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2),
                        window = f$w)
  set.seed(1)
  regions <- curve_regions(curves, k = 2)
  colours <- label_colours(levels(f$p$labels))
  plots <- list(curves = ggplot2::autoplot(curves),
                map = ggplot2::autoplot(curves, map = 0.2, zlim = c(-1, 1)),
                test = ggplot2::autoplot(test, labels = c("T cell", "stroma")),
                cross = ggplot2::autoplot(cross),
                regions = ggplot2::autoplot(regions))
  for (name in names(plots)) {
    expect_s3_class(plots[[name]], "ggplot")
    built <- ggplot2::ggplot_build(plots[[name]])
    expect_gt(length(built$data), 0L)
  }
  # The observed lines of the test: each label in its colour.
  layer <- ggplot2::layer_data(plots$test, 3)
  expect_identical(layer$colour,
                   unname(colours[levels(plots$test$data$label)[layer$group]]))
  scale <- plots$curves$scales$get_scales("colour")
  expect_identical(scale$map(c("tumour", "stroma")), unname(colours[c("tumour", "stroma")]))
  for (x in list(curves, test, cross, regions)) {
    expect_identical(ggplot2::fortify(x), as.data.frame(x))
  }
})

test_that("autoplot() of a test draws without warnings where a pair has no values or no band", {
  skip_if_not_installed("ggplot2")
  f <- plot_fixture(c("tumour", "T cell", "stroma"))
  image <- rep(c("i1", "i2"), length.out = length(f$p$x))
  # Image i2 without T cells: its pairs with T cell have no values.
  labels <- f$p$labels
  labels[image == "i2" & labels == "T cell"] <- "stroma"
  run <- function(...) {
    set.seed(5)
    relabel_test(f$p$x, f$p$y, labels, breaks = c(0, 0.1, 0.2), window = f$w,
                 nsim = 39, ...)
  }
  cases <- list(
    list(name = "image without a label", test = run(image = image), image = "i2"),
    list(name = "DCLF, no global band", test = run(global = "dclf"), image = NULL))
  for (case in cases) {
    p <- ggplot2::autoplot(case$test, image = case$image)
    expect_silent(ggplot2::ggplot_build(p))
    expect_false(anyNA(p$data$observed), info = case$name)
    expect_false(anyNA(p$data$lo), info = case$name)
  }
})

test_that("figures refuse colours R cannot draw by the name 'col'", {
  f <- plot_fixture(c("a", "b"), n = 120)
  curves <- local_curves(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2),
                         window = f$w)
  set.seed(1)
  test <- relabel_test(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2),
                       window = f$w, nsim = 19, level = 0.9, per_point = TRUE)
  cross <- cross_curves(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2),
                        window = f$w)
  regions <- curve_regions(curves, k = 2)
  figures <- list(curves = function(col) plot(curves, col = col),
                  map = function(col) plot(curves, map = 0.1, col = col),
                  test = function(col) plot(test, col = col),
                  test_map = function(col) plot(test, map = 0.1, col = col),
                  cross = function(col) plot(cross, col = col),
                  regions = function(col) plot(regions, col = col))
  with_png(for (name in names(figures)) {
    for (col in list("no such colour", -1, mean)) {
      cnd <- expect_error(figures[[name]](col), class = "tarnWeave_error")
      expect_identical(cnd$arg, "col", info = name)
    }
    expect_no_error(figures[[name]](c("red", "#00000080", "2")))
  })
})

test_that("figures of results without images refuse an image", {
  skip_if_not_installed("ggplot2")
  f <- plot_fixture(c("a", "b"), n = 120)
  curves <- local_curves(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2),
                         window = f$w)
  set.seed(1)
  regions <- curve_regions(curves, k = 2)
  calls <- list(function() plot(regions, image = "s1"),
                function() ggplot2::autoplot(regions, image = "s1"),
                function() plot(curves, map = 0.1, image = "s1"),
                function() ggplot2::autoplot(curves, map = 0.1, image = "s1"))
  with_png(for (call in calls) {
    cnd <- expect_error(call(), class = "tarnWeave_error_conflict")
    expect_identical(cnd$arg, "image")
  })
})

test_that("plot() and autoplot() of a test refuse the same choices, naming the argument", {
  skip_if_not_installed("ggplot2")
  f <- plot_fixture(c("a", "b"), n = 120)
  set.seed(6)
  test <- relabel_test(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2),
                       window = f$w, nsim = 19, level = 0.9)
  cases <- list(
    list(args = list(envelope = "band"), arg = "envelope"),
    list(args = list(envelope = NULL), arg = "envelope"),
    list(args = list(labels = "z"), arg = "labels"),
    list(args = list(own_labels = 3), arg = "own_labels"),
    list(args = list(own_labels = list("a")), arg = "own_labels"),
    list(args = list(image = "i1"), arg = "image"))
  figures <- list(plot = plot, autoplot = ggplot2::autoplot)
  with_png(for (case in cases) for (name in names(figures)) {
    cnd <- expect_error(do.call(figures[[name]], c(list(test), case$args)),
                        class = "tarnWeave_error")
    expect_identical(cnd$arg, case$arg, info = paste(name, case$arg))
  })
})

test_that("each figure looks as it did", {
  skip_if_not_installed("vdiffr")
  # Snapshots are skipped where tests run as on CRAN, as this package's
  # check does; its figures are guarded there too.
  old <- Sys.getenv("NOT_CRAN", NA)
  Sys.setenv(NOT_CRAN = "true")
  on.exit(if (is.na(old)) Sys.unsetenv("NOT_CRAN") else Sys.setenv(NOT_CRAN = old))
  label_colours(reset = TRUE)
  f <- plot_fixture(c("tumour", "T cell", "stroma"), n = 250)
  curves <- local_curves(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2, 0.3),
                         window = f$w)
  set.seed(4)
  test <- relabel_test(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2, 0.3),
                       window = f$w, nsim = 39, per_point = TRUE)
  six <- plot_fixture(c("a", "b", "c", "d", "e", "f"), n = 300)
  set.seed(5)
  test6 <- relabel_test(six$p$x, six$p$y, six$p$labels, breaks = c(0, 0.15, 0.3),
                        window = six$w, nsim = 39)
  cross <- cross_curves(f$p$x, f$p$y, f$p$labels, breaks = c(0, 0.1, 0.2, 0.3),
                        window = f$w)
  co <- cohort_fixture()
  cohort <- cross_curves(co$d, labels = "type", image = "image",
                         breaks = c(0, 0.1, 0.2, 0.3), window = co$w)
  set.seed(1)
  regions <- curve_regions(curves, k = 2)
  figures <- list(
    "mean curves" = function() plot(curves),
    "curve map shared scale" = function() plot(curves, map = 0.2, zlim = c(-2, 2)),
    "curve map panel scales" = function() plot(curves, map = 0.2, labels = 1:2,
                                               zlim = "panel"),
    "envelopes" = function() plot(test),
    "envelopes matrix" = function() plot(test6, own_labels = 1:2),
    "p-value map" = function() plot(test, map = 0.2, labels = "T cell"),
    "cross curves" = function() plot(cross, label_from = c("tumour", "T cell")),
    "cohort cross curves by group" = function() plot(cohort, col_by = "condition"),
    "cohort curves by group" = function() {
      plot(local_curves(co$d, labels = "type", image = "image",
                        breaks = c(0, 0.1, 0.2, 0.3), window = co$w),
           col_by = "condition")
    },
    "regions" = function() plot(regions),
    "three in a row" = function() {
      graphics::par(mfrow = c(1, 3))
      for (own in levels(f$p$labels)) plot(test, own_labels = own)
    })
  for (name in names(figures)) vdiffr::expect_doppelganger(name, figures[[name]])
  skip_if_not_installed("ggplot2")
  vdiffr::expect_doppelganger("autoplot curves", ggplot2::autoplot(curves))
  vdiffr::expect_doppelganger("autoplot envelopes", ggplot2::autoplot(test))
  vdiffr::expect_doppelganger("autoplot cross", ggplot2::autoplot(cohort, col_by = "condition"))
  vdiffr::expect_doppelganger("autoplot regions", ggplot2::autoplot(regions))
})

test_that("r axes carry the unit of a ppp's window, or the one given", {
  skip_if_not_installed("spatstat.geom")
  f <- plot_fixture()
  W <- spatstat.geom::owin(c(0, 1.2), c(0, 1), unitname = c("micron", "microns"))
  X <- spatstat.geom::ppp(f$p$x, f$p$y, window = W, marks = f$p$labels)
  curves <- local_curves(X, c(0, 0.1, 0.2))
  cross <- cross_curves(X, c(0, 0.1, 0.2))
  units_of <- tarnWeave:::plot_units
  expect_identical(units_of(NULL, curves$window), "microns")
  expect_identical(cross$units, "microns")
  expect_identical(units_of("mm", curves$window), "mm")
  expect_null(units_of(NULL, local_curves(f$p$x, f$p$y, f$p$labels, c(0, 0.1),
                                          window = f$w)$window))
  with_png({
    expect_silent(plot(cross, label_from = "a", label_to = "b"))
    expect_error(plot(curves, units = 3), class = "tarnWeave_error")
  })
  skip_if_not_installed("ggplot2")
  expect_identical(ggplot2::autoplot(cross)$labels$x, "r (microns)")
  expect_identical(ggplot2::autoplot(curves, units = "mm")$labels$x, "r (mm)")
})

test_that("autoplot() of a condition test builds, in the conditions' colours", {
  skip_if_not_installed("ggplot2")
  set.seed(1)
  cells <- cohort_cells[endsWith(as.character(cohort_cells$image), "-1"), ]
  test <- relabel_test(cells, breaks = c(0, 20, 40), labels = "type",
                       image = "image", window = cohort_window, nsim = 39)
  design <- cohort_design[cohort_design$image %in% cells$image, ]
  ct <- condition_test(test, design, subject = "patient",
                       method = "permutation", nperm = 19)
  grid <- ggplot2::autoplot(ct)
  expect_s3_class(grid, "ggplot")
  expect_gt(nrow(ggplot2::layer_data(grid, 1)), 0L)
  pair <- ggplot2::autoplot(ct, pair = c("tumour", "T cell"))
  points <- ggplot2::layer_data(pair, 1)
  expect_setequal(unique(points$colour), unname(tarnWeave:::group_colours(ct$levels)))
  expect_error(ggplot2::autoplot(ct, pair = c("tumour", "nobody")), "'pair' must")
  expect_identical(ggplot2::fortify(ct), as.data.frame(ct))
})

test_that("a unit that stands for several units keeps its multiplier", {
  skip_if_not_installed("spatstat.geom")
  W <- spatstat.geom::owin(c(0, 1), c(0, 1), unitname = list("foot", "feet", 924))
  expect_identical(tarnWeave:::window_units(W), "924 feet")
  expect_null(tarnWeave:::window_units(spatstat.geom::owin()))
})
