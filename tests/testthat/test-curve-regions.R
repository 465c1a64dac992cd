# Adjusted Rand index of two partitions.
adjusted_rand <- function(a, b) {
  pairs <- function(v) sum(v * (v - 1) / 2)
  tab <- table(a, b)
  both <- pairs(tab)
  in_a <- pairs(rowSums(tab))
  in_b <- pairs(colSums(tab))
  expected <- in_a * in_b / pairs(sum(tab))
  (both - expected) / ((in_a + in_b) / 2 - expected)
}

# A section with three compartments, each its own mix of cell types: a
# tumour nest, an immune aggregate and the stroma around them.
planted_section <- function(n = 5000, seed = 1) {
  set.seed(seed)
  x <- runif(n, 0, 1000)
  y <- runif(n, 0, 1000)
  zone <- ifelse((x - 320)^2 + (y - 620)^2 < 220^2, "nest",
                 ifelse((x - 760)^2 + (y - 260)^2 < 150^2, "aggregate", "stroma"))
  types <- c("tumour", "T cell", "B cell", "macrophage", "fibroblast")
  mix <- list(nest = c(0.75, 0.1, 0.02, 0.08, 0.05),
              aggregate = c(0.05, 0.5, 0.3, 0.1, 0.05),
              stroma = c(0.05, 0.12, 0.03, 0.25, 0.55))
  type <- vapply(zone, function(z) sample(types, 1, prob = mix[[z]]), "")
  list(x = x, y = y, type = factor(type, levels = types), zone = zone)
}

square1000 <- list(x = c(0, 1000, 1000, 0), y = c(0, 0, 1000, 1000))

test_that("regions recover planted compartments", {
  s <- planted_section()
  curves <- local_curves(s$x, s$y, s$type, c(0, 30, 60), window = square1000)
  set.seed(1)
  regions <- curve_regions(curves, k = 3)
  expect_gte(adjusted_rand(regions$region, s$zone), 0.8)
  expect_identical(length(regions$region), length(s$x))
  expect_identical(levels(regions$region), c("1", "2", "3"))
  expect_true(all(diff(regions$size) <= 0))
  expect_identical(unname(regions$size), as.vector(table(regions$region)))
  expect_identical(regions$composition,
                   unclass(table(region = regions$region, label = s$type)))
  expect_identical(dim(regions$centres), c(3L, 10L))
  expect_identical(colnames(regions$centres)[1:2], c("tumour@30", "T cell@30"))
  # The tumour share leads in the region the nest falls into.
  nest <- names(which.max(table(regions$region[s$zone == "nest"])))
  expect_identical(names(which.max(regions$composition[nest, ])), "tumour")
  set.seed(1)
  expect_identical(curve_regions(curves, k = 3), regions)
  # Starts on a sample, refined on all points: a k-means solution of all.
  set.seed(2)
  sampled <- curve_regions(curves, k = 3, sample_size = 500)
  expect_gte(adjusted_rand(sampled$region, s$zone), 0.8)
  expect_equal(sum(sampled$withinss), sum(regions$withinss), tolerance = 1e-3)
})

test_that("chosen bins and labels, points without values, and images", {
  s <- planted_section(1500, seed = 2)
  t <- planted_section(1200, seed = 3)
  # One point in no window: NA values, so in no region.
  x <- c(s$x, t$x, 2000)
  y <- c(s$y, t$y, 2000)
  type <- factor(c(as.character(s$type), as.character(t$type), "tumour"),
                 levels = levels(s$type))
  image <- rep(c("s", "t", "t"), c(1500, 1200, 1))
  curves <- suppressWarnings(local_curves(x, y, type, c(0, 30, 60),
                                          window = square1000, image = image))
  set.seed(4)
  some <- curve_regions(curves, k = 2, bins = 60, labels = c("tumour", "T cell"))
  expect_identical(some$features, c("tumour@60", "T cell@60"))
  expect_true(is.na(some$region[2701]))
  expect_identical(sum(some$size), 2700L)
  set.seed(4)
  per_image <- curve_regions(curves, k = 2, by = "image")
  expect_identical(levels(per_image$region), c("s.1", "s.2", "t.1", "t.2"))
  expect_true(all(startsWith(as.character(per_image$region[1:1500]), "s.")))
  expect_identical(per_image$composition,
                   unclass(table(region = per_image$region, label = type)))
  expect_error(curve_regions(curves, k = 1201, by = "image"),
               "exceeds the 1200 points with values to cluster in image 't'",
               class = "tarnWeave_error_value")
  skip_if_not_installed("future")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  set.seed(4)
  expect_identical(curve_regions(curves, k = 2, by = "image"), per_image)
})

test_that("one hull per patch of a region and image, around the patch's points", {
  s <- planted_section(2000, seed = 5)
  curves <- local_curves(s$x, s$y, s$type, c(0, 40), window = square1000,
                         image = rep(c("p", "q"), 1000))
  set.seed(6)
  regions <- curve_regions(curves, k = 3)
  hulls <- suppressWarnings(region_hulls(regions, sf = FALSE, min_points = 3))
  expect_identical(names(hulls), c("image", "region", "patch", "n_points", "hull"))
  expect_identical(unique(hulls$image), c("p", "q"))
  # Patches numbered from the largest within each image and region.
  for (g in split(hulls, paste(hulls$image, hulls$region))) {
    expect_identical(g$patch, seq_len(nrow(g)))
    expect_false(is.unsorted(-g$n_points))
  }
  expect_lte(sum(hulls$n_points), 2000L)
  for (k in seq_len(nrow(hulls))) {
    at <- which(regions$image == hulls$image[k] &
                  regions$region == hulls$region[k])
    # The hull's vertices are its points rounded to 4 decimals, and in rare
    # arrangements the hull leaves a point out.
    near <- tarnWeave:::window_points(
      s$x[at], s$y[at], tarnWeave:::read_window(hulls$hull[[k]]), TRUE)
    expect_gte(sum(near$inside | near$distance < 1e-4),
               0.98 * hulls$n_points[k] - 1)
  }
  skip_if_not_installed("sf")
  polygons <- suppressWarnings(region_hulls(regions, min_points = 3))
  expect_s3_class(polygons, "sf")
  expect_identical(as.data.frame(polygons)[, 1:4], hulls[, 1:4])
})

test_that("patches are the parts of the graph of points a distance apart", {
  set.seed(9)
  # Clumps and stragglers, with exact ties at the distance.
  x <- c(runif(150, 0, 4), 10, 11, 12, runif(40, 20, 21))
  y <- c(runif(150, 0, 4), 0, 0, 0, runif(40, 0, 1))
  group <- sample(1:2, length(x), TRUE)
  group[151:153] <- 1L
  for (d in c(0.3, 1, 2.5)) {
    got <- tarnWeave:::linked_patches(x, y, group, d)
    # Brute force: breadth-first search over all pairs.
    linked <- outer(x, x, "-")^2 + outer(y, y, "-")^2 <= d * d &
      outer(group, group, "==")
    want <- rep(NA_integer_, length(x))
    for (i in seq_along(x)) if (is.na(want[i])) {
      queue <- i
      while (length(queue)) {
        want[queue] <- i
        queue <- setdiff(which(colSums(linked[queue, , drop = FALSE]) > 0 &
                                 is.na(want)), queue)
      }
    }
    expect_identical(got, want, info = paste("d =", d))
  }
})

test_that("an outline never bridges two nests nor covers the window's hole", {
  skip_if_not_installed("sf")
  # Two nests of one region either side of a hole, in stroma.
  set.seed(3)
  window <- list(list(x = c(0, 100, 100, 0), y = c(0, 0, 60, 60)),
                 list(x = c(45, 45, 55, 55), y = c(20, 40, 40, 20)))
  gx <- rep(seq(1, 99, by = 2), times = 30)
  gy <- rep(seq(1, 59, by = 2), each = 50)
  inside_hole <- gx > 45 & gx < 55 & gy > 20 & gy < 40
  gx <- gx[!inside_hole]
  gy <- gy[!inside_hole]
  nest <- (gx - 20)^2 + (gy - 30)^2 < 12^2 | (gx - 80)^2 + (gy - 30)^2 < 12^2
  rim <- gy > 18 & gy < 42 & gx > 40 & gx < 60
  type <- factor(ifelse(nest, "tumour", ifelse(rim, "T cell", "stroma")))
  curves <- local_curves(gx, gy, type, c(0, 4), window = window)
  regions <- curves
  fake <- structure(list(region = factor(ifelse(nest, 1L, ifelse(rim, 2L, 3L))),
                         size = table(ifelse(nest, 1L, ifelse(rim, 2L, 3L))),
                         x = gx, y = gy, image = NULL, window = curves$window),
                    class = "curve_regions")
  hulls <- suppressWarnings(region_hulls(fake, min_points = 5))
  expect_identical(as.integer(table(hulls$region)), c(2L, 1L, 1L))
  hole <- sf::st_polygon(list(cbind(c(45, 45, 55, 55, 45), c(20, 40, 40, 20, 20))))
  for (k in seq_len(nrow(hulls))) {
    area <- sf::st_area(sf::st_intersection(sf::st_geometry(hulls)[[k]], hole))
    expect_lt(sum(area), 1e-9)
  }
  expect_error(region_hulls(fake, distance = -1), class = "tarnWeave_error")
  expect_error(region_hulls(fake, min_points = 2), class = "tarnWeave_error")
  expect_error(region_hulls(fake, min_points = 1e6), "no patch")
})

test_that("the regions print and map", {
  s <- planted_section(800, seed = 7)
  curves <- local_curves(s$x, s$y, s$type, c(0, 50), window = square1000)
  set.seed(8)
  regions <- curve_regions(curves, k = 3)
  expect_output(print(regions), "3 regions of 800 points")
  table <- summary(regions)$table
  expect_identical(table$n_points, unname(regions$size))
  expect_identical(table$withinss, unname(regions$withinss))
  expect_equal(rowSums(table[, levels(s$type)]), rep(1, 3))
  expect_output(print(summary(regions)), "Curve regions: 3")
  df <- as.data.frame(regions)
  expect_identical(names(df), c("point", "x", "y", "own_label", "region"))
  expect_identical(df$region, unname(regions$region))
  expect_identical(df$x, s$x)
  hulls <- suppressWarnings(region_hulls(regions, sf = FALSE))
  expect_identical(names(hulls), c("region", "patch", "n_points", "hull"))
  expect_identical(levels(hulls$region), as.character(1:3))
  # Coordinates of a small extent move in the hull's rounding: one warning
  # for all the outlines, in terms of the regions.
  small <- regions
  small$x <- small$x / 1000
  small$y <- small$y / 1000
  seen <- list()
  withCallingHandlers(region_hulls(small, sf = FALSE), warning = function(w) {
    seen[[length(seen) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  rounding <- Filter(function(w) inherits(w, "tarnWeave_warning_rounding"), seen)
  expect_length(rounding, 1L)
  expect_match(conditionMessage(rounding[[1]]), "3 of 3 region outlines")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(regions, main = "regions", cex = 0.3, col = 2:4))
})

test_that("Lloyd's iterations, run a few at a time, are those of one run", {
  set.seed(12)
  # Uniform points keep moving past 200 iterations; a mixture settles.
  centre <- matrix(runif(200, 0, 10), 20)
  cases <- list(
    list(z = matrix(runif(5e5), ncol = 10), iter = c(3, 7, 12)),
    list(z = centre[sample.int(20, 5e4, TRUE), ] + rnorm(5e5, sd = 1.5),
         iter = 100))
  for (case in cases) for (iter in case$iter) for (algorithm in c("Lloyd", "Forgy")) {
    start <- case$z[sample.int(nrow(case$z), 20), ]
    steps <- tarnWeave:::lloyd_steps(list(algorithm = algorithm, iter.max = iter),
                                     20L)
    said <- list()
    keep <- function(w) {
      said[[length(said) + 1L]] <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    }
    one <- withCallingHandlers(
      stats::kmeans(case$z, start, iter.max = iter, algorithm = algorithm),
      warning = keep)
    one_said <- said
    said <- list()
    stepped <- withCallingHandlers(tarnWeave:::lloyd_in_steps(case$z, start, steps),
                                   warning = keep)
    for (part in c("cluster", "centers", "withinss", "size", "ifault")) {
      expect_identical(stepped[[part]], one[[part]], info = paste(iter, part))
    }
    expect_identical(unique(said), unique(one_said))
    # The same iterations on rows read in blocks (as from a file), blocks
    # of uneven size.
    if (algorithm == "Forgy" || iter == 3) next
    n <- nrow(case$z)
    ends <- c(sort(sample.int(n - 1L, 6)), n)
    in_blocks <- list(n = n, p = ncol(case$z), read = function(at) case$z[at, , drop = FALSE],
                      blocks = Map(seq, c(1L, ends[-7] + 1L), ends))
    said <- list()
    blocked <- withCallingHandlers(
      tarnWeave:::lloyd_in_steps(in_blocks, start, steps), warning = keep)
    for (part in c("cluster", "withinss", "size", "ifault")) {
      expect_identical(blocked[[part]], one[[part]], info = paste(iter, part, "blocks"))
    }
    expect_identical(unname(blocked$centers), unname(one$centers))
    expect_identical(unique(said), unique(one_said))
  }
  # A centre that no point is nearest to: its mean is NaN, and both warn.
  z <- matrix(c(1:10, 10:1 / 3), 10)
  start <- rbind(z[1:2, ], c(100, 100))
  said <- list()
  one <- withCallingHandlers(stats::kmeans(z, start, iter.max = 5, algorithm = "Lloyd"),
                             warning = keep)
  one_said <- said
  said <- list()
  blocked <- withCallingHandlers(tarnWeave:::lloyd_in_blocks(
    list(n = 10L, p = 2L, read = function(at) z[at, , drop = FALSE],
         blocks = list(1:3, 4:10)), start, 5L), warning = keep)
  expect_identical(blocked$cluster, one$cluster)
  expect_identical(blocked$size, one$size)
  expect_identical(unname(blocked$centers), unname(one$centers))
  expect_identical(said, one_said)
  expect_null(tarnWeave:::lloyd_steps(list(algorithm = "MacQueen"), 20L))
  expect_null(tarnWeave:::lloyd_steps(list(iter.max = 5), 20L))
})

test_that("bad calls are refused naming the argument", {
  s <- planted_section(300, seed = 9)
  curves <- local_curves(s$x, s$y, s$type, c(0, 30, 60), window = square1000)
  cases <- list(
    list(list(k = 301), "k", "value"),
    list(list(k = 0), "k", "value"),
    list(list(k = 2.5), "k", "value"),
    list(list(k = Inf), "k", "value"),
    list(list(sample_size = 2), "sample_size", "value"),
    list(list(bins = "30"), "bins", "type"),
    list(list(labels = factor("neutrophil")), "labels", "value"),
    list(list(labels = list("tumour")), "labels", "type"),
    list(list(k = quote(expr = )), "k", "missing"),  # k left out
    list(list(bins = 45), "bins", "value"),
    list(list(bins = 3), "bins", "value"),
    list(list(labels = "neutrophil"), "labels", "value"),
    list(list(labels = 9), "labels", "value"),
    list(list(by = "image"), "by", "conflict"),
    list(list(by = "slide"), "by", "value"),
    list(list(curves = s), "curves", "type"))
  for (k in seq_along(cases)) {
    args <- list(curves = curves, k = 3)
    args[names(cases[[k]][[1]])] <- cases[[k]][[1]]
    cnd <- tryCatch(do.call(curve_regions, args), error = function(e) e)
    expect_s3_class(cnd, paste0("tarnWeave_error_", cases[[k]][[3]]))
    expect_identical(cnd$arg, cases[[k]][[2]], info = conditionMessage(cnd))
  }
  expect_error(region_hulls(curves), class = "tarnWeave_error_type")
  # Four points with no neighbour: one distinct row of values for two regions.
  alone <- local_curves(c(0, 10, 20, 30), c(0, 0, 0, 0),
                        factor(c("a", "b", "a", "b")), c(0, 1), area = 1000,
                        transform = "count")
  cnd <- tryCatch(curve_regions(alone, k = 2), error = function(e) e)
  expect_s3_class(cnd, "tarnWeave_error_value")
  expect_identical(cnd$arg, "k")
})
