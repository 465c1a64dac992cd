# A relabelling test of the shipped cohort, made once: 12 patients in two
# conditions, 3 images each, T cells gathered around tumour cells more in
# responders.
# A cohort result of some of the images, in the order given, renamed.
subset_images <- function(test, pick, ids = dimnames(test$observed)$image[pick]) {
  force(ids)
  for (f in c("observed", "null_mean")) test[[f]] <- test[[f]][pick, , , , drop = FALSE]
  test$n <- test$n[pick, , drop = FALSE]
  dimnames(test$observed)$image <- dimnames(test$null_mean)$image <- rownames(test$n) <- ids
  test$images <- NULL
  test
}

cohort_test <- local({
  set.seed(11)
  relabel_test(cohort_cells, breaks = c(0, 15, 30), labels = "type",
               image = "image", window = cohort_window, nsim = 19, level = 0.9)
})

test_that("mixed estimates are those of a direct lme4 (or lm) fit of the per-image table", {
  skip_if_not_installed("lme4")
  skip_if_not_installed("lmerTest")
  cases <- list(
    list(subject = "patient", covariates = NULL),
    list(subject = "patient", covariates = "age"),
    list(subject = NULL, covariates = NULL))
  for (case in cases) {
    ct <- condition_test(cohort_test, cohort_design, subject = case$subject,
                         covariates = case$covariates, nperm = 19)
    tests <- as.data.frame(ct)
    images <- as.data.frame(ct, what = "images")
    # Every pair and radius once, singular fits among them; the others on two.
    picks <- if (identical(case$subject, "patient") && is.null(case$covariates)) {
      seq_len(nrow(tests))
    } else c(2, 13)
    for (pick in picks) {
      row <- tests[pick, ]
      d <- images[images$own_label == row$own_label & images$label == row$label &
                    images$r == row$r, ]
      rhs <- paste(c("condition", case$covariates), collapse = " + ")
      co <- if (is.null(case$subject)) {
        summary(lm(as.formula(paste("value ~", rhs)), d, weights = weight))$coefficients
      } else {
        fit <- suppressMessages(lmerTest::lmer(
          as.formula(paste("value ~", rhs, "+ (1 | subject)")), d,
          weights = weight, REML = TRUE))
        summary(fit)$coefficients
      }
      info <- paste(case$subject, case$covariates, pick)
      expect_equal(row$estimate, co["conditionresponder", "Estimate"], info = info)
      expect_equal(row$std_error, co["conditionresponder", "Std. Error"], info = info)
      expect_equal(row$p_value, co["conditionresponder", "Pr(>|t|)"], info = info)
      if (!is.null(case$subject)) {
        expect_equal(row$df, co["conditionresponder", "df"], tolerance = 1e-8, info = info)
      }
      expect_identical(row$n_images, 36L)
      expect_identical(row$n_subjects, if (is.null(case$subject)) 36L else 12L)
    }
  }
  # The per-image value of a relabelling test is observed - null mean,
  # weighted by the own label's cells.
  images <- as.data.frame(ct, what = "images")
  one <- images[images$image == "P03-2" & images$own_label == "T cell" &
                  images$label == "tumour" & images$r == 30, ]
  expect_equal(one$value, cohort_test$observed["P03-2", "T cell", "tumour", "30"] -
                 cohort_test$null_mean["P03-2", "T cell", "tumour", "30"])
  expect_equal(one$weight, unname(cohort_test$n["P03-2", "T cell"]))
})

test_that("more than two levels: a contrast per level and the joint F test", {
  skip_if_not_installed("lme4")
  skip_if_not_installed("lmerTest")
  design <- cohort_design
  design$arm <- factor(c("a", "b", "c")[(as.integer(factor(design$patient)) - 1) %% 3 + 1])
  ct <- condition_test(cohort_test, design, condition = "arm", subject = "patient",
                       nperm = 19)
  tests <- as.data.frame(ct)
  expect_setequal(unique(tests$contrast), c("b - a", "c - a", "joint"))
  row <- tests[tests$contrast == "joint" & tests$own_label == "tumour" &
                 tests$label == "T cell" & tests$r == 30, ]
  images <- as.data.frame(ct, what = "images")
  d <- images[images$own_label == "tumour" & images$label == "T cell" & images$r == 30, ]
  fit <- suppressMessages(lmerTest::lmer(value ~ condition + (1 | subject), d,
                                         weights = weight, REML = TRUE))
  a <- anova(fit)
  expect_equal(row$statistic, a["condition", "F value"])
  expect_equal(row$p_value, a["condition", "Pr(>F)"])
  # The permutation's joint statistic is the sum over level pairs of the
  # squared Welch t of the subject means.
  cp <- condition_test(cohort_test, design, condition = "arm", subject = "patient",
                       method = "permutation", nperm = 19)
  row <- as.data.frame(cp)
  row <- row[row$contrast == "joint" & row$own_label == "tumour" &
               row$label == "T cell" & row$r == 30, ]
  m <- tapply(d$value * d$weight, d$subject, sum) / tapply(d$weight, d$subject, sum)
  arm <- design$arm[match(names(m), design$patient)]
  t2 <- function(i, j) unname(t.test(m[arm == j], m[arm == i])$statistic)^2
  expect_equal(row$statistic, t2("a", "b") + t2("a", "c") + t2("b", "c"))
})

test_that("the permutation statistic is Welch's t of subject means, paired t when paired", {
  ct <- condition_test(cohort_test, cohort_design, subject = "patient",
                       method = "permutation", nperm = 99)
  tests <- as.data.frame(ct)
  images <- as.data.frame(ct, what = "images")
  row <- tests[tests$own_label == "tumour" & tests$label == "T cell" & tests$r == 15, ]
  d <- images[images$own_label == "tumour" & images$label == "T cell" & images$r == 15, ]
  m <- tapply(d$value * d$weight, d$subject, sum) / tapply(d$weight, d$subject, sum)
  cond <- cohort_design$condition[match(names(m), cohort_design$patient)]
  welch <- t.test(m[cond == "responder"], m[cond == "non-responder"])
  expect_equal(row$statistic, unname(welch$statistic))
  expect_equal(row$estimate, unname(welch$estimate[1] - welch$estimate[2]))
  expect_equal(row$std_error, unname(welch$stderr))
  # 924 ways of choosing 6 of 12 patients: more than nperm, so drawn.
  expect_false(ct$enumerated)

  # A paired design: each patient's first image against its other two.
  paired <- cohort_design
  paired$condition <- ifelse(grepl("-1$", paired$image), "first", "later")
  cp <- condition_test(cohort_test, paired, subject = "patient",
                       method = "permutation", nperm = 4096)
  expect_true(cp$paired)
  expect_true(cp$enumerated)
  expect_equal(cp$n_assignments, 2^12)
  row <- as.data.frame(cp)
  row <- row[row$own_label == "tumour" & row$label == "T cell" & row$r == 15, ]
  d$condition <- paired$condition[match(d$image, paired$image)]
  cell <- function(lev) {
    at <- d$condition == lev
    tapply(d$value[at] * d$weight[at], d$subject[at], sum) /
      tapply(d$weight[at], d$subject[at], sum)
  }
  pt <- t.test(cell("later"), cell("first"), paired = TRUE)
  expect_equal(row$statistic, unname(pt$statistic))
  # All 2^12 sign patterns, the observed among them: the exact p of the
  # sign-flip test.
  diffs <- cell("later") - cell("first")
  flips <- as.matrix(expand.grid(rep(list(c(-1, 1)), 12)))
  t_all <- apply(flips, 1, function(s) {
    v <- s * diffs
    abs(mean(v) / (sd(v) / sqrt(12)))
  })
  expect_equal(row$p_value, mean(t_all >= abs(pt$statistic) * (1 - 1e-10)))

  # Three levels within each patient: a paired t per contrast, and the
  # levels' orders drawn within patients.
  three <- cohort_design
  three$condition <- c("x", "y", "z")[as.integer(sub(".*-", "", three$image))]
  c3 <- condition_test(cohort_test, three, subject = "patient",
                       method = "permutation", nperm = 99)
  expect_true(c3$paired)
  expect_equal(c3$n_assignments, 6^12)
  rows <- as.data.frame(c3)
  rows <- rows[rows$own_label == "tumour" & rows$label == "T cell" & rows$r == 15, ]
  d$condition <- three$condition[match(d$image, three$image)]
  for (lev in c("y", "z")) {
    pt <- t.test(cell(lev), cell("x"), paired = TRUE)
    expect_equal(rows$statistic[rows$contrast == paste(lev, "- x")],
                 unname(pt$statistic), info = lev)
  }
  expect_gte(min(rows$p_value), 1 / 100)
})

test_that("assignments keep subjects whole and are all distinct when enumerated", {
  assign <- tarnWeave:::condition_assignments(c(1L, 1L, 2L, 2L, 2L), 5L, 2L, 999)
  expect_true(assign$enumerated)
  expect_identical(nrow(assign$rows), 10L)
  expect_identical(anyDuplicated(assign$rows), 0L)
  expect_identical(assign$rows[1, ], c(1L, 1L, 2L, 2L, 2L))
  expect_true(all(rowSums(assign$rows == 1L) == 2L))
  three <- tarnWeave:::condition_assignments(c(1L, 2L, 3L, 1L, 2L, 3L), 6L, 3L, 999)
  expect_identical(nrow(three$rows), 90L)
  expect_identical(anyDuplicated(three$rows), 0L)

  # Each image copied within its subject: moving subjects whole gives the
  # test of the subjects' single images, whatever the copies.
  one <- cohort_design[grepl("-1$", cohort_design$image), ]
  keep <- match(one$image, dimnames(cohort_test$observed)$image)
  set.seed(3)
  single <- condition_test(subset_images(cohort_test, keep), one[c("image", "condition")],
                           method = "permutation", nperm = 199)
  ids <- paste0(rep(one$image, each = 3), c("a", "b", "c"))
  copies <- subset_images(cohort_test, rep(keep, each = 3), ids)
  design <- data.frame(image = ids, patient = rep(one$patient, each = 3),
                       condition = rep(one$condition, each = 3))
  set.seed(3)
  copied <- condition_test(copies, design, subject = "patient",
                           method = "permutation", nperm = 199)
  cols <- c("estimate", "statistic", "p_value", "q_value")
  expect_equal(as.data.frame(copied)[cols], as.data.frame(single)[cols])
  expect_equal(as.data.frame(copied, what = "pairs")$p_value,
               as.data.frame(single, what = "pairs")$p_value)
})

test_that("a planted effect is found, a null is not, and no p-value is 0", {
  ct <- condition_test(cohort_test, cohort_design, subject = "patient",
                       method = "permutation", nperm = 99)
  pairs <- as.data.frame(ct, what = "pairs")
  planted <- pairs$own_label == "tumour" & pairs$label == "T cell"
  expect_lt(pairs$q_value[planted], 0.05)
  expect_gte(min(pairs$p_value), 1 / 100)
  expect_gte(min(as.data.frame(ct)$p_value), 1 / 100)
  # The same patients split across the true conditions, three of each in
  # each arm: no difference.
  null <- cohort_design
  patient <- as.integer(factor(null$patient))
  null$condition <- ifelse(patient %in% c(1, 2, 3, 7, 8, 9), "x", "y")
  cn <- condition_test(cohort_test, null, subject = "patient",
                       method = "permutation", nperm = 99)
  expect_true(all(as.data.frame(cn, what = "pairs")$q_value > 0.05))
  expect_true(all(as.data.frame(cn)$q_value > 0.05))
  # With 2 subjects per level there are 6 assignments, all enumerated; the
  # observed one and its mirror (levels swapped) have the same |t|, so the
  # smallest p is 2/6, not 0.
  four <- cohort_design[cohort_design$patient %in% c("P01", "P02", "P11", "P12"), ]
  sub <- subset_images(cohort_test, match(four$image, dimnames(cohort_test$observed)$image))
  small <- condition_test(sub, four, subject = "patient", method = "permutation")
  expect_true(small$enumerated)
  expect_equal(min(as.data.frame(small)$p_value), 2 / 6)
})

test_that("studentised equals spatstat's studpermu.test() statistic on flu", {
  skip_if_not_installed("spatstat.explore")
  skip_if_not_installed("spatstat.data")
  flu <- spatstat.data::flu
  h <- flu[flu$stain == "M2-M1", ]
  pts <- do.call(rbind, lapply(seq_len(nrow(h)), function(k) {
    p <- h$pattern[[k]]
    data.frame(x = p$x, y = p$y, type = as.character(p$marks), image = rownames(h)[k])
  }))
  design <- data.frame(image = rownames(h), condition = h$virustype)
  # Radii that no distance of the integer coordinates ties.
  radii <- c(50.3, 100.7, 150.1, 200.9, 250.3)
  area <- spatstat.geom::area(spatstat.geom::Window(h$pattern[[1]]))
  cc <- cross_curves(pts, breaks = c(0, radii), labels = "type", image = "image",
                     correction = "none", area = area)
  ct <- condition_test(cc, design, method = "studentised", nperm = 19)
  pairs <- as.data.frame(ct, what = "pairs")
  for (k in seq_len(nrow(pairs))) {
    ref <- suppressWarnings(spatstat.explore::studpermu.test(
      h, pattern ~ virustype, summaryfunction = spatstat.explore::Kcross,
      i = pairs$label_from[k], j = pairs$label_to[k], correction = "none",
      r = c(0, radii), nperm = 1))
    expect_equal(pairs$statistic[k], unname(ref$statistic),
                 info = paste(pairs$label_from[k], pairs$label_to[k]))
  }
})

test_that("each kind of cohort result gives its per-image values and weights", {
  args <- list(cohort_cells, breaks = c(0, 20), labels = "type", image = "image",
               window = cohort_window)
  inputs <- list(
    local = list(x = do.call(local_curves, c(args, summary = TRUE)),
                 value = function(x) x$mean, weight = function(x) x$n),
    cross = list(x = do.call(cross_curves, args),
                 value = function(x) x$K, weight = function(x) x$total))
  for (name in names(inputs)) {
    input <- inputs[[name]]
    ct <- condition_test(input$x, cohort_design, subject = "patient",
                         method = "permutation", nperm = 19)
    images <- as.data.frame(ct, what = "images")
    expect_equal(images$value, as.vector(input$value(input$x)), info = name)
    n_own <- dim(input$value(input$x))[2]
    expect_equal(images$weight, rep(as.vector(input$weight(input$x)[, seq_len(n_own)]),
                                    times = 3), info = name)
    expect_identical(images$subject[1:3], c("P01", "P01", "P01"))
  }
  # Per-point curves of a cohort are compared through their image means.
  set.seed(8)
  points <- condition_test(do.call(local_curves, args), cohort_design, subject = "patient",
                           method = "permutation", nperm = 19)
  set.seed(8)
  means <- condition_test(inputs$local$x, cohort_design, subject = "patient",
                          method = "permutation", nperm = 19)
  expect_equal(as.data.frame(points), as.data.frame(means))
})

test_that("images without a label leave that pair's fit, counted in n_images", {
  cells <- cohort_cells
  cells$type[cells$image == "P01-2" & cells$type == "T cell"] <- "stroma"
  cc <- cross_curves(cells, breaks = c(0, 20), labels = "type", image = "image",
                     window = cohort_window)
  ct <- condition_test(cc, cohort_design, subject = "patient",
                       method = "permutation", nperm = 19)
  tests <- as.data.frame(ct)
  with_t <- tests$label_from == "T cell" | tests$label_to == "T cell"
  expect_true(all(tests$n_images[with_t] == 35L))
  expect_true(all(tests$n_images[!with_t] == 36L))
  expect_true(all(tests$n_subjects == 12L))
  images <- as.data.frame(ct, what = "images")
  expect_true(all(is.na(images$value[images$image == "P01-2" &
                                       images$label_from == "T cell"])))
  # L and L - r compare the same images on their own scale.
  for (what in c("L", "L_minus_r")) {
    cl <- condition_test(cc, cohort_design, subject = "patient", what = what,
                         method = "permutation", nperm = 19)
    l <- as.data.frame(cl, what = "images")$value
    expect_equal(l, sqrt(images$value / pi) - if (what == "L") 0 else images$r,
                 info = what)
  }
})

test_that("input that cannot answer the question is refused, naming the argument", {
  design <- cohort_design
  mixed_both <- design
  mixed_both$condition[mixed_both$image == "P01-1"] <- "responder"
  one_subject <- design
  one_subject$condition <- factor(ifelse(one_subject$patient == "P01", "b", "a"))
  cases <- list(
    list(args = list(design = design[-5, ], subject = "patient"), arg = "design"),
    list(args = list(design = rbind(design, transform(design[1, ], image = "Z")),
                     subject = "patient"), arg = "design"),
    list(args = list(design = transform(design, condition = "a"),
                     subject = "patient"), arg = "condition"),
    list(args = list(design = one_subject, subject = "patient"), arg = "condition"),
    list(args = list(design = mixed_both, subject = "patient"), arg = "subject"),
    list(args = list(design = design, subject = "patient", nperm = 0), arg = "nperm"),
    list(args = list(design = design, subject = "visit"), arg = "subject"),
    list(args = list(design = design, image = "slide"), arg = "image"),
    list(args = list(design = design, method = "studentised", covariates = "age"),
         arg = "method"),
    list(args = list(design = design, method = "bayes"), arg = "method"),
    list(args = list(design = as.list(design)), arg = "design"))
  for (case in cases) {
    err <- expect_error(do.call(condition_test, c(list(cohort_test), case$args)),
                        class = "tarnWeave_error")
    expect_identical(err$arg, case$arg)
  }
  # Names the image the design misses.
  expect_error(condition_test(cohort_test, design[-5, ]), "P02-2")
  lone <- relabel_test(cohort_cells[cohort_cells$image == "P01-1", ],
                       breaks = c(0, 20), labels = "type", nsim = 3, level = 0.5,
                       window = cohort_window)
  err <- expect_error(condition_test(lone, design), class = "tarnWeave_error_image")
  expect_identical(err$arg, "x")
})

test_that("the points form gives the result form's answer; design columns are checked", {
  cells <- cohort_cells
  cells$age <- cohort_design$age[match(cells$image, cohort_design$image)]
  set.seed(5)
  from_points <- condition_test(cells, c(0, 20), subject = "patient",
                                covariates = "age", method = "permutation",
                                nperm = 49, labels = "type", window = cohort_window,
                                nsim = 9)
  set.seed(5)
  test <- relabel_test(cells, breaks = c(0, 20), labels = "type", image = "image",
                       window = cohort_window, nsim = 9, level = 0.8)
  from_test <- condition_test(test, cohort_design, subject = "patient",
                              covariates = "age", method = "permutation", nperm = 49)
  expect_equal(as.data.frame(from_points), as.data.frame(from_test))
  expect_equal(as.data.frame(from_points, what = "pairs"),
               as.data.frame(from_test, what = "pairs"))
  cells$condition[cells$image == "P04-3"][1] <- "responder"
  err <- expect_error(condition_test(cells, c(0, 20), subject = "patient",
                                     labels = "type", window = cohort_window, nsim = 9),
                      "P04-3", class = "tarnWeave_error")
  expect_identical(err$arg, "condition")
})

test_that("the points form takes a hyperframe's columns as the design", {
  skip_if_not_installed("spatstat.geom")
  skip_if_not_installed("spatstat.data")
  flu <- spatstat.data::flu
  h <- flu[flu$stain == "M2-M1", ]
  set.seed(6)
  from_points <- condition_test(h, c(0, 100), condition = "virustype",
                                method = "permutation", nperm = 19, nsim = 39)
  set.seed(6)
  test <- relabel_test(h, c(0, 100), nsim = 39)
  design <- data.frame(image = row.names(h), virustype = h$virustype)
  from_test <- condition_test(test, design, condition = "virustype",
                              method = "permutation", nperm = 19)
  expect_equal(as.data.frame(from_points), as.data.frame(from_test))
  expect_identical(from_points$n_images, 19L)
  set.seed(6)
  from_hyperframe <- condition_test(test, h, condition = "virustype",
                                    method = "permutation", nperm = 19)
  expect_equal(as.data.frame(from_hyperframe), as.data.frame(from_test))
})

test_that("the future plan does not change the result", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  run <- function() {
    set.seed(9)
    condition_test(cohort_cells, c(0, 20), subject = "patient",
                   method = "permutation", nperm = 99, labels = "type",
                   window = cohort_window, nsim = 9)
  }
  here <- run()
  future::plan(future::multisession, workers = 2)
  away <- run()
  future::plan(future::sequential)
  expect_identical(as.data.frame(away), as.data.frame(here))
  expect_identical(as.data.frame(away, what = "pairs"),
                   as.data.frame(here, what = "pairs"))
})

test_that("print, summary and plots run on a result", {
  ct <- condition_test(cohort_test, cohort_design, subject = "patient",
                       method = "permutation", nperm = 19)
  out <- capture.output(print(ct))
  expect_true(any(grepl("9 label pairs x 2 radii = 18", out)))
  s <- summary(ct)
  expect_identical(nrow(s), 9L)
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  seed <- .Random.seed
  expect_invisible(plot(ct))
  expect_invisible(plot(ct, pair = c("tumour", "T cell")))
  expect_identical(.Random.seed, seed)
  err <- expect_error(plot(ct, pair = c("tumour", "B cell")), class = "tarnWeave_error")
  expect_identical(err$arg, "pair")
  # Two pairs: their rows under a blank line, a heading and the column names.
  expect_identical(length(capture.output(print(ct, n = 2))) -
                     length(capture.output(print(ct, n = 0))), 5L)
  for (bad in list(list(n = -1), list(n = "all"), list(digits = NA),
                   list(col = "no such colour"))) {
    err <- expect_error(do.call(if (is.null(bad$col)) print else plot,
                                c(list(ct), bad)), class = "tarnWeave_error")
    expect_identical(err$arg, names(bad))
  }
})
