# Five points of own labels a, b, a, a, b (level "c" has no point), two
# neighbour labels and two bins, with NA entries that the means leave out.
small_curves <- function(own = factor(c("a", "b", "a", "a", "b"),
                                      levels = c("a", "b", "c")),
                         image = NULL, names = NULL) {
  value <- array(c(1, 2, 3, NA, 5,   -1, -2, -3, -4, -5,
                   10, 20, NA, NA, 50, 0.5, 1.5, 2.5, 3.5, 4.5),
                 c(5, 2, 2), list(names, c("T", "B"), c("10", "20")))
  result <- list(value = value, cell = rep(TRUE, 5), bin = c(TRUE, TRUE),
                 type = c(TRUE, TRUE))
  tarnWeave:::new_local_curves(result, own, breaks = c(0, 10, 20),
                               radii = c(10, 20), transform = "sqrt_difference",
                               complete = FALSE, image = image,
                               x = c(1, 2, 3, 4, 5), y = c(5, 4, 3, 2, 1))
}

test_that("summary averages each own label's points, leaving NA out", {
  curves <- small_curves()
  s <- summary(curves)
  expect_s3_class(s, "summary.local_curves")
  v <- curves$value
  own <- curves$own_label
  # Level "c" has no point: it gets no row (tables follow the labels that occur).
  expected <- array(NA_real_, c(2, 2, 2))
  for (g in 1:2) for (k in 1:2) for (m in 1:2) {
    expected[g, k, m] <- mean(v[own == levels(own)[g], k, m], na.rm = TRUE)
  }
  expect_equal(unname(s$mean), expected)
  expect_identical(dimnames(s$mean),
                   list(own_label = c("a", "b"), label = c("T", "B"),
                        r = c("10", "20")))
  expect_identical(s$n, c(a = 3L, b = 2L))
  expect_identical(s$n_na, 3)

  # Membership labels have no own label: one row over all points.
  s <- summary(small_curves(own = NULL))
  expect_identical(dimnames(s$mean)$own_label, "all")
  expect_equal(unname(s$mean[1, , ]),
               unname(apply(curves$value, c(2, 3), mean, na.rm = TRUE)))
  # A group whose values are all NA averages to NA, not NaN.
  s <- summary(small_curves(own = factor(c("a", "a", "a", "b", "a"))))
  expect_identical(s$mean["b", "T", "20"], NA_real_)
})

test_that("summary by image averages within each image", {
  image <- c("s1", "s1", "s2", "s2", "s2")
  curves <- small_curves(image = image)
  s <- summary(curves, by = "image")
  expect_identical(dim(s$mean), c(2L, 2L, 2L, 2L))
  v <- curves$value
  own <- as.character(curves$own_label)
  for (id in c("s1", "s2")) for (g in c("a", "b")) {
    at <- image == id & own == g
    want <- if (any(at)) apply(v[at, , , drop = FALSE], c(2, 3), mean, na.rm = TRUE)
            else matrix(NA_real_, 2, 2)
    want[is.nan(want)] <- NA
    expect_equal(unname(s$mean[id, g, , ]), unname(want), info = paste(id, g))
  }
  expect_identical(s$n["s2", "a"], 2L)
  expect_identical(summary(curves, by = "im"), s)
  # Ids and labels may hold any character, the separators of pasted keys too.
  odd <- summary(small_curves(own = factor(c("a", "b\r.", "a", "a", "b\r.")),
                              image = sub("s", "s\r.", image)), by = "image")
  expect_identical(unname(odd$mean), unname(s$mean[, c("a", "b"), , ]))
  expect_identical(dimnames(odd$mean)$image, c("s\r.1", "s\r.2"))
  # No points: empty tables of numbers, and a print that says so.
  none <- summary(curves[0])
  expect_identical(dim(none$mean), c(0L, 0L, 2L))
  expect_true(is.double(none$mean))
  expect_output(print(none), "Mean local curve values")
  expect_output(print(s), "image s2, r = 20")
  expect_error(summary(small_curves(), by = "image"),
               class = "tarnWeave_error_conflict")
})

test_that("[ keeps points by index, logical, name, image or own label", {
  image <- c("s1", "s1", "s2", "s2", "s2")
  curves <- small_curves(image = image, names = paste0("p", 1:5))
  cases <- list(
    list(sub = curves[c(2, 4)], at = c(2, 4)),
    list(sub = curves[c(TRUE, FALSE, TRUE, FALSE, FALSE)], at = c(1, 3)),
    list(sub = curves["p5"], at = 5),
    list(sub = curves[image = "s2"], at = 3:5),
    list(sub = curves[own_label = "b"], at = c(2, 5)),
    list(sub = curves[-1, own_label = "a"], at = c(3, 4)))
  for (k in seq_along(cases)) {
    sub <- cases[[k]]$sub
    at <- cases[[k]]$at
    expect_s3_class(sub, "local_curves")
    expect_identical(sub$value, curves$value[at, , , drop = FALSE], info = k)
    expect_identical(sub$x, curves$x[at], info = k)
    expect_identical(sub$image, image[at], info = k)
    expect_identical(levels(sub$own_label), levels(curves$own_label))
  }
  expect_lt(length(capture.output(print(curves[1:2]))), 15)
  bad <- list(list(quote(curves[image = "s9"]), "tarnWeave_error_value"),
              list(quote(curves[image = mean]), "tarnWeave_error_type"),
              list(quote(curves[own_label = "z"]), "tarnWeave_error_value"),
              list(quote(curves[c(TRUE, FALSE)]), "tarnWeave_error_shape"),
              list(quote(curves[7]), "tarnWeave_error_value"),
              list(quote(curves[c(-1, 2)]), "tarnWeave_error_value"),
              list(quote(summary(curves, by = NA)), "tarnWeave_error_value"),
              list(quote(summary(curves, by = "slide")), "tarnWeave_error_value"))
  for (case in bad) {
    expect_error(eval(case[[1]]), class = case[[2]], info = deparse(case[[1]]))
  }
})

test_that("the long form holds one row per entry, with the entry's keys", {
  cases <- list(
    list(image = NULL, names = NULL),
    list(image = c("s1", "s1", "s2", "s2", "s2"), names = paste0("p", 1:5)))
  for (case in cases) {
    curves <- small_curves(image = case$image, names = case$names)
    df <- as.data.frame(curves)
    expect_identical(nrow(df), 20L)
    at <- cbind(match(df$point, if (is.null(case$names)) 1:5 else case$names),
                as.integer(df$label), match(df$r, curves$r))
    expect_identical(df$value, curves$value[at])
    expect_identical(df$own_label, curves$own_label[at[, 1]])
    expect_identical(levels(df$label), c("T", "B"))
    expect_identical(df$image, case$image[at[, 1]])
    expect_identical(df$x, curves$x[at[, 1]])
    expect_identical(df$y, curves$y[at[, 1]])
    expect_identical("image" %in% names(df), !is.null(case$image))
  }
  expect_false("own_label" %in% names(as.data.frame(small_curves(own = NULL))))
})

test_that("print shows the shape and the means, never the array", {
  set.seed(1)
  n <- 2000
  value <- array(rnorm(n * 2 * 3), c(n, 2, 3),
                 list(NULL, c("T", "B"), c("5", "10", "15")))
  curves <- tarnWeave:::new_local_curves(
    list(value = value, cell = rep(TRUE, n), bin = rep(TRUE, 3),
         type = c(TRUE, TRUE)),
    factor(sample(c("T", "B"), n, TRUE)), c(0, 5, 10, 15), c(5, 10, 15),
    "sqrt_difference", TRUE)
  out <- capture.output(print(curves))
  expect_lt(length(out), 15)
  expect_match(out[1], "2000 points x 2 labels x 3 bins", fixed = TRUE)
  expect_true(any(grepl("r = 15", out, fixed = TRUE)))
  expect_output(print(summary(curves)), "r = 5")
})

test_that("map picks a radius first, else a bin index", {
  r <- c(2, 4, 6)
  cases <- data.frame(map = c(4, 2, 3, 6), bin = c(2L, 1L, 3L, 3L))
  for (i in seq_len(nrow(cases))) {
    expect_identical(tarnWeave:::map_bin(cases$map[i], r), cases$bin[i],
                     info = cases$map[i])
  }
  expect_error(tarnWeave:::map_bin(5, r), "one of the radii (2, 4, 6)",
               fixed = TRUE)
  expect_error(tarnWeave:::map_bin(c(2, 4), r), "'map' must be one radius")
})

test_that("plots draw the mean curves and maps, and say what a map needs", {
  curves <- small_curves(image = c("s1", "s1", "s2", "s2", "s2"))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(curves), curves)
  expect_identical(plot(curves, map = 20, labels = "B", image = "s2"), curves)
  expect_identical(plot(small_curves(own = NULL), map = 1), small_curves(own = NULL))
  expect_error(plot(curves, labels = "X"), "'labels' must name labels")
  for (image in list("s9", c("s1", "s2"), mean)) {
    expect_error(plot(curves, map = 1, image = image),
                 "'image' must be one image of the curves (s1, s2)", fixed = TRUE)
  }
  # The user's graphical parameters replace the defaults, in both kinds.
  for (extra in list(list(main = "x"), list(xlab = "radius", ylab = "v"),
                     list(ylim = c(-5, 5)), list(lty = 2, lwd = 2),
                     list(cex = 2, pch = 1))) {
    expect_silent(do.call(plot, c(list(curves), extra)))
    expect_silent(do.call(plot, c(list(curves, map = 1), extra)))
  }
  empty <- curves[integer(0)]
  expect_error(plot(empty), "no points to plot")
  bare <- curves
  bare$x <- NULL
  expect_error(plot(bare, map = 1), "the map needs the point coordinates")
})
