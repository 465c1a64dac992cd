# Containers of cohorts: what goes in as a SingleCellExperiment, DataFrame,
# list of ppp or hyperframe gives what the same data give as a data frame,
# and comes back with its cell ids and image data.

# Three slides of two patients; ids as row names, in no sorted order.
cohort_cells <- function(n = 240, seed = 5) {
  set.seed(seed)
  slide <- rep(c("s1", "s2", "s3"), each = n / 3)
  cells <- data.frame(
    # Coordinates on a grid the hull keeps exactly.
    x = round(runif(n, 0, 50), 3), y = round(runif(n, 0, 50), 3),
    type = factor(sample(c("tumour", "T cell", "B cell"), n, TRUE)),
    slide = slide,
    patient = c(s1 = "P1", s2 = "P1", s3 = "P2")[slide],
    condition = c(s1 = "responder", s2 = "responder", s3 = "non-responder")[slide],
    area_px = runif(n, 10, 20), stringsAsFactors = FALSE)
  rownames(cells) <- paste0("c", sample(n))
  cells
}

cohort_square <- list(x = c(0, 50, 50, 0), y = c(0, 0, 50, 50))
cohort_breaks <- c(0, 5, 10)

as_sce <- function(cells) {
  counts <- matrix(0, 2, nrow(cells), dimnames = list(c("g1", "g2"), rownames(cells)))
  SingleCellExperiment::SingleCellExperiment(
    assays = list(counts = counts), colData = S4Vectors::DataFrame(cells))
}

# Each user function on `input`, with the per-point arguments as column names.
container_calls <- list(
  local_curves = function(input) {
    local_curves(input, cohort_breaks, labels = "type", image = "slide",
                 window = cohort_square)
  },
  weighted = function(input) {
    local_curves(input, cohort_breaks, labels = "type", image = "slide",
                 weights = "area_px", area = 2500)
  },
  summary = function(input) {
    local_curves(input, cohort_breaks, labels = "type", image = "slide",
                 window = cohort_square, summary = TRUE)
  },
  relabel_test = function(input) {
    set.seed(3)
    relabel_test(input, cohort_breaks, labels = "type", image = "slide",
                 window = cohort_square, nsim = 9, per_point = TRUE, level = 0.8,
                 keep_permutations = TRUE)
  },
  cross_curves = function(input) {
    cross_curves(input, cohort_breaks, labels = "type", image = "slide",
                 window = cohort_square)
  },
  nearest_labels = function(input) {
    nearest_labels(input, labels = "type", qx = c(1, 20, 40), qy = c(3, 30, 45))
  },
  concave_hull = function(input) concave_hull(input, image = "slide"),
  disc_window_area = function(input) {
    disc_window_area(input, c(2, 5), cohort_square, image = "slide")
  },
  intensity_at_points = function(input) {
    skip_if_not_installed("spatstat.explore")
    intensity_at_points(input, 8, labels = "type", window = cohort_square,
                        image = "slide")
  })

test_that("a SingleCellExperiment, a subclass and a DataFrame give the data frame's results", {
  skip_if_not_installed("SingleCellExperiment")
  cells <- cohort_cells()
  sce <- as_sce(cells)
  # A class that extends it, as SpatialExperiment does, finds the method.
  methods::setClass("tw_test_sce", contains = "SingleCellExperiment",
                    where = globalenv())
  on.exit(methods::removeClass("tw_test_sce", where = globalenv()))
  inputs <- list(sce = sce, subclass = methods::new("tw_test_sce", sce),
                 DataFrame = SummarizedExperiment::colData(sce))
  for (call in names(container_calls)) {
    want <- container_calls[[call]](cells)
    for (kind in names(inputs)) {
      expect_identical(container_calls[[call]](inputs[[kind]]), want,
                       info = paste(call, kind))
    }
  }
})

test_that("coordinates of a SingleCellExperiment come from coords and are refused when absent", {
  skip_if_not_installed("SingleCellExperiment")
  cells <- cohort_cells(60)
  moved <- cells
  names(moved)[1:2] <- c("cx", "cy")
  sce <- as_sce(moved)
  want <- local_curves(cells, cohort_breaks, labels = "type", area = 2500)
  expect_identical(local_curves(sce, cohort_breaks, labels = "type", area = 2500,
                                coords = c("cx", "cy")), want)
  expect_error(local_curves(sce, cohort_breaks, labels = "type", area = 2500),
               "without the coordinate column \"x\".*\"cx\", \"cy\"",
               class = "tarnWeave_error_missing")
  expect_error(local_curves(sce, cohort_breaks, labels = "type", area = 2500,
                            coords = c("cx", "nope")),
               "names no column \"nope\"", class = "tarnWeave_error_value")
})

test_that("cell ids name every per-point result and go back into the SingleCellExperiment", {
  skip_if_not_installed("SingleCellExperiment")
  cells <- cohort_cells()
  ids <- rownames(cells)
  sce <- as_sce(cells)
  curves <- container_calls$local_curves(sce)
  expect_identical(dimnames(curves$value)[[1]], ids)
  expect_identical(names(curves$point_used), ids)
  long <- as.data.frame(curves)
  expect_identical(long$point[long$label == "tumour" & long$r == 10], ids)
  test <- container_calls$relabel_test(sce)
  expect_identical(dimnames(test$point_p)[[1]], ids)
  expect_identical(rownames(test$permutations), ids)
  expect_identical(rownames(container_calls$intensity_at_points(sce)), ids)
  # Automatic row names name nothing: points are numbered.
  plain <- cells
  rownames(plain) <- NULL
  numbered <- container_calls$local_curves(plain)
  expect_null(dimnames(numbered$value)[[1]])
  expect_identical(as.data.frame(numbered)$point[1:3], 1:3)

  # Back by id into a SingleCellExperiment whose cells are in another order.
  set.seed(9)
  regions <- curve_regions(curves, k = 3)
  expect_identical(names(regions$region), ids)
  expect_identical(as.data.frame(regions)$point, ids)
  shuffled <- sce[, sample(ncol(sce))]
  SummarizedExperiment::colData(shuffled)$region <- regions$region[colnames(shuffled)]
  expect_identical(unname(shuffled$region),
                   unname(regions$region[match(colnames(shuffled), ids)]))
  m <- as.matrix(curves)
  expect_identical(dim(m), c(nrow(cells), 3L * 2L))
  SingleCellExperiment::reducedDim(sce, "local_curves") <- m
  back <- SingleCellExperiment::reducedDim(sce, "local_curves")
  expect_identical(rownames(back), ids)
  cell <- ids[17]
  expect_identical(unname(back[cell, "T cell@10"]), curves$value[cell, "T cell", "10"])
  expect_identical(unname(back[cell, "tumour@5"]), curves$value[cell, "tumour", "5"])
})

test_that("image-level columns become the image table of every per-image result", {
  cells <- cohort_cells()
  # Shuffled rows: images come in several runs, constant columns still found.
  cells <- cells[sample(nrow(cells)), ]
  want <- data.frame(image = c("s1", "s2", "s3"), patient = c("P1", "P1", "P2"),
                     condition = c("responder", "responder", "non-responder"),
                     stringsAsFactors = FALSE)
  curves <- container_calls$local_curves(cells)
  # The labels and the per-cell area vary within images: not image data.
  expect_identical(images(curves), want)
  s <- summary(curves, by = "image")
  expect_identical(images(s), want)
  expect_identical(container_calls$summary(cells), s)
  regions <- curve_regions(curves, k = 2, by = "image")
  results <- list(curves = curves, summary = s,
                  relabel = container_calls$relabel_test(cells),
                  cross = container_calls$cross_curves(cells),
                  regions = regions)
  for (name in names(results)) {
    expect_identical(images(results[[name]]), want, info = name)
  }
  for (name in c("summary", "relabel", "cross")) {
    long <- as.data.frame(results[[name]])
    expect_identical(names(long)[1:3], c("image", "patient", "condition"), info = name)
    at <- match(as.character(long$image), want$image)
    expect_identical(long$patient, want$patient[at], info = name)
  }
  expect_identical(summary(regions)$table$patient, rep(c("P1", "P1", "P2"), each = 2))
  tested <- summary(results$relabel)
  expect_identical(names(tested)[1:3], c("image", "patient", "condition"))
  expect_identical(tested$patient, want$patient[match(tested$image, want$image)])
  expect_output(print(s), "image s3 (patient P2, condition non-responder)", fixed = TRUE)
  # Subsets keep the rows of their images.
  expect_identical(images(curves[image = "s3"]), want[3, , drop = FALSE],
                   ignore_attr = TRUE)
  expect_identical(images(results$cross[image = c("s3", "s1")])$image, c("s3", "s1"))
  # Without images, no table.
  expect_null(images(local_curves(cells, cohort_breaks, labels = "type",
                                  window = cohort_square)))
})

test_that("the long form of a summary has one row per image, own label, label and radius", {
  cells <- cohort_cells()
  curves <- container_calls$local_curves(cells)
  for (by in c("own_label", "image")) {
    s <- summary(curves, by = by)
    long <- as.data.frame(s)
    expect_identical(nrow(long), length(s$mean), info = by)
    here <- long$own_label == "tumour" & long$label == "B cell" & long$r == 10
    if (by == "image") here <- here & long$image == "s2"
    row <- long[here, ]
    expect_identical(nrow(row), 1L, info = by)
    want <- if (by == "image") s$mean["s2", "tumour", "B cell", "10"] else
      s$mean["tumour", "B cell", "10"]
    expect_identical(row$mean, want, info = by)
    expect_identical(row$n, if (by == "image") s$n["s2", "tumour"] else
      s$n[["tumour"]], info = by)
  }
})

test_that("an image without a neighbour label has NA means towards it, not 0", {
  cells <- cohort_cells()
  cells$type <- as.character(cells$type)
  cells$type[cells$slide == "s2" & cells$type == "B cell"] <- "tumour"
  curves <- container_calls$local_curves(cells)
  for (s in list(summary(curves, by = "image"), container_calls$summary(cells))) {
    expect_true(all(is.na(s$mean["s2", , "B cell", ])))
    expect_false(anyNA(s$mean[c("s1", "s3"), , "B cell", ]))
    expect_false(anyNA(s$mean["s2", c("tumour", "T cell"), "tumour", ]))
  }
  # Over the cohort, towards B cells only from the images that have them.
  pooled <- summary(curves)
  from <- cells$type == "tumour"
  expect_equal(pooled$mean["tumour", "B cell", "10"],
               mean(curves$value[from & cells$slide != "s2", "B cell", "10"]))
  expect_equal(pooled$mean["tumour", "T cell", "10"],
               mean(curves$value[from, "T cell", "10"]))
  # The random labelling test has no value there either.
  test <- container_calls$relabel_test(cells)
  for (field in c("observed", "p_value", "lower", "global_upper")) {
    expect_true(all(is.na(test[[field]]["s2", , "B cell", ])), info = field)
    expect_false(anyNA(test[[field]]["s1", , "B cell", ]), info = field)
  }
  expect_true(all(is.na(test$global_p["s2", , "B cell"])))
})

test_that("a named list of ppp, a solist and a hyperframe are images named by their ids", {
  skip_if_not_installed("spatstat.geom")
  cells <- cohort_cells()
  W <- spatstat.geom::owin(c(0, 50), c(0, 50))
  ids <- c("s1", "s2", "s3")
  patterns <- lapply(stats::setNames(ids, ids), function(id) {
    at <- cells$slide == id
    spatstat.geom::ppp(cells$x[at], cells$y[at], window = W, marks = cells$type[at])
  })
  rownames(cells) <- NULL
  want <- local_curves(cells, cohort_breaks, labels = "type", image = "slide",
                       window = lapply(patterns, `[[`, "window"))
  hyper <- spatstat.geom::hyperframe(pattern = spatstat.geom::as.solist(patterns),
                                     patient = c("P1", "P1", "P2"),
                                     row.names = ids)
  inputs <- list(list = patterns, solist = spatstat.geom::as.solist(patterns),
                 hyperframe = hyper)
  for (kind in names(inputs)) {
    got <- local_curves(inputs[[kind]], cohort_breaks)
    expect_identical(got$value, want$value, info = kind)
    expect_identical(as.character(got$image), cells$slide, info = kind)
    expect_identical(got$window, want$window, info = kind)
    expect_identical(images(got)$image, ids, info = kind)
  }
  expect_identical(images(local_curves(hyper, cohort_breaks))$patient,
                   c("P1", "P1", "P2"))
  # The functions outside the curves read the same images and windows.
  windows <- want$window
  others <- list(
    concave_hull = list(function(p) concave_hull(p),
                        function() concave_hull(cells, image = "slide")),
    disc_window_share = list(function(p) disc_window_share(p, c(2, 6)),
                             function() disc_window_share(cells, c(2, 6), windows,
                                                          image = "slide")),
    intensity_at_points = list(function(p) intensity_at_points(p, 8),
                               function() intensity_at_points(cells, 8, labels = "type",
                                                              window = windows,
                                                              image = "slide")))
  for (name in names(others)) {
    if (name == "intensity_at_points") skip_if_not_installed("spatstat.explore")
    expect_identical(others[[name]][[1]](hyper), others[[name]][[2]](), info = name)
  }
  set.seed(4)
  a <- relabel_test(hyper, cohort_breaks, nsim = 5, level = 0.6)
  set.seed(4)
  b <- relabel_test(cells, cohort_breaks, labels = "type", image = "slide",
                    nsim = 5, level = 0.6, window = want$window)
  expect_identical(a$p_value, b$p_value)
  # Results store the windows by image id and nothing more.
  for (w in list(want$window, b$window)) expect_identical(names(attributes(w)), "names")

  unnamed <- unname(patterns)
  cases <- list(
    list(x = unnamed, says = "named by image id", kind = "image"),
    list(x = spatstat.geom::as.solist(unnamed), says = "named by image id",
         kind = "image"),
    list(x = stats::setNames(patterns, c("s1", "s1", "s3")), says = "two patterns",
         kind = "image"),
    list(x = c(patterns, list(s4 = W)), says = "element 4 .* not a ppp",
         kind = "type"),
    list(x = spatstat.geom::hyperframe(a = 1:3, b = c("u", "v", "w")),
         says = "one column of ppp", kind = "type"))
  for (case in cases) {
    expect_error(local_curves(case$x, cohort_breaks, area = 1), case$says,
                 class = paste0("tarnWeave_error_", case$kind))
  }
  expect_error(local_curves(patterns, cohort_breaks, image = cells$slide),
               "leave out 'image'", class = "tarnWeave_error_conflict")
})

test_that("spatstat's flu hyperframe gives its images with virus type and stain", {
  skip_if_not_installed("spatstat.data")
  skip_if_not_installed("spatstat.geom")
  utils::data("flu", package = "spatstat.data", envir = environment())
  flu <- flu[1:4, ]
  breaks <- c(0, 10, 20)
  got <- local_curves(flu, breaks, summary = TRUE)
  patterns <- flu$pattern
  rows <- lapply(names(patterns), function(id) {
    p <- patterns[[id]]
    data.frame(x = p$x, y = p$y, type = p$marks, image = id)
  })
  table <- do.call(rbind, rows)
  table$image <- factor(table$image, levels = names(patterns))
  want <- local_curves(table, breaks, labels = "type", image = "image",
                       window = lapply(patterns, `[[`, "window"), summary = TRUE)
  expect_identical(got$mean, want$mean)
  info <- images(got)
  expect_identical(info$image, row.names(flu))
  expect_identical(info$virustype, as.character(flu$virustype))
  expect_identical(info$stain, as.character(flu$stain))
  long <- as.data.frame(got)
  expect_true(all(c("virustype", "stain") %in% names(long)))
})

test_that("a tessellation and its tiles are windows named by tile", {
  skip_if_not_installed("spatstat.geom")
  cells <- cohort_cells()
  W <- spatstat.geom::owin(c(0, 50), c(0, 50))
  quadrats <- spatstat.geom::quadrats(W, 2, 2)
  tiles <- spatstat.geom::tiles(quadrats)
  tile <- names(tiles)[1 + (cells$x > 25) + 2 * (cells$y < 25)]
  want <- local_curves(cells, cohort_breaks, labels = "type", image = tile,
                       window = unclass(tiles))
  for (windows in list(quadrats, tiles)) {
    got <- local_curves(cells, cohort_breaks, labels = "type", image = tile,
                        window = windows)
    expect_identical(got, want)
  }
  expect_false(anyNA(want$value))
  expect_error(local_curves(cells, cohort_breaks, labels = "type", window = quadrats),
               "tessellation.*give 'image'", class = "tarnWeave_error_window")
})

test_that("row names of a pattern's marks are point ids", {
  skip_if_not_installed("spatstat.geom")
  cells <- cohort_cells(60)
  W <- spatstat.geom::owin(c(0, 50), c(0, 50))
  marks <- cells[c("type", "area_px")]
  one <- spatstat.geom::ppp(cells$x, cells$y, window = W, marks = marks)
  curves <- local_curves(one, cohort_breaks, labels = "type")
  expect_identical(dimnames(curves$value)[[1]], rownames(cells))
  # Split into images, the ids stay with their points.
  first <- seq_len(30)
  two <- list(a = one[first], b = one[-first])
  expect_identical(dimnames(local_curves(two, cohort_breaks, labels = "type")$value)[[1]],
                   rownames(cells))
})

test_that("r is refused where it would be taken for radii", {
  cells <- cohort_cells(60)
  for (f in list(local_curves, relabel_test)) {
    expect_error(f(cells, c(0, 5, 10), labels = "type", area = 2500,
                   r = c(5, 10)),
                 "upper edges of 'breaks'.*'radii' is the radius of each bin",
                 class = "tarnWeave_error_conflict")
  }
})

test_that("as.matrix() of curves on disk is that of the same curves in memory", {
  skip_if_not_installed("HDF5Array")
  skip_if_not_installed("rhdf5")
  cells <- cohort_cells(90)
  path <- file.path(scratch <- tempfile("containers"), "curves")
  dir.create(scratch)
  on.exit(unlink(scratch, recursive = TRUE))
  on_disk <- local_curves(cells, cohort_breaks, labels = "type", image = "slide",
                          area = 2500, file = path)
  in_memory <- local_curves(cells, cohort_breaks, labels = "type", image = "slide",
                            area = 2500)
  expect_identical(as.matrix(on_disk), as.matrix(in_memory))
  expect_identical(images(on_disk), images(in_memory))
})
