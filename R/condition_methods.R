#' Methods for condition tests
#'
#' [condition_test()] returns an object of class `"condition_test"`.
#' `print()` gives the design, how many tests were made and the label pairs
#' that differ most; `summary()` one row per label pair: its test over all
#' radii and the radius with the smallest p-value. `as.data.frame()` gives
#' the tests (`what = "tests"`), the tests over all radii (`"pairs"`) or
#' the per-image table that was fitted (`"images"`). `plot()` draws a grid
#' of label pairs by radius coloured by the estimate, with the q-values
#' marked; with `pair`, the per-subject values of that pair by condition at
#' each radius (points and boxes) and the estimate over the radii with its
#' pointwise confidence band.
#'
#' @param x,object A `"condition_test"` object (for `print.summary...`, its
#'   summary).
#' @param n Pairs to print.
#' @param digits Digits of the printed values.
#' @param what `"tests"`, `"pairs"` or `"images"`.
#' @param row.names,optional Ignored; there for the generic.
#' @param pair `NULL` for the grid, or an own label and a neighbour label.
#' @param contrast The contrast to draw (for more than two levels), a name
#'   or number; the first by default.
#' @param level Confidence level of the band.
#' @param col Colours: of the grid, a palette from negative to positive
#'   estimates; of the pair plot, one per condition (by default the
#'   package's colours of groups).
#' @param ... Graphical parameters (`main`, `xlab`, `ylab`, ...) that replace
#'   the defaults.
#' @return `as.data.frame(what = "tests")`: one row per own label x
#'   neighbour label x radius (x contrast), with the pair columns named as
#'   the input names them, `r`, `contrast` (level minus reference, or
#'   `"joint"`), `estimate`, `std_error`, `statistic`, `df` (`"mixed"`),
#'   `p_value`, `q_value`, `n_images` and `n_subjects`; `what = "pairs"`:
#'   one row per pair with `statistic`, `p_value`, `q_value`, `n_images`
#'   and `n_subjects` (the fewest over the radii); `what = "images"`: the
#'   image, subject, condition, covariates, the pair, `r`, `value` and
#'   `weight`. `summary()`: a `"summary.condition_test"` data frame.
#'   `print()` and `plot()` return their argument invisibly.
#' @seealso [condition_test()]
#' @name condition_test_methods
NULL

#' @rdname condition_test_methods
#' @export
print.condition_test <- function(x, n = 5L, digits = 3, ...) {
  n <- check_whole_number(n, "n", 0, Inf)
  digits <- check_digits(digits)
  titles <- c(mixed = "mixed models per pair and radius",
              permutation = "permutation of subjects",
              studentised = "studentised permutation test over radii")
  cat("Condition test (", titles[[x$method]], ")\n", sep = "")
  cat("value per image: ", x$what, "; weight: own-label cells\n", sep = "")
  per <- table(x$images$condition[!duplicated(x$images$subject)])
  if (x$paired) per <- table(x$images$condition[!duplicated(x$images[c("subject", "condition")])])
  cat(sprintf("condition '%s': %s (reference first); %d subjects, %d images%s\n",
              x$condition,
              paste(sprintf("%s (%d)", names(per), as.vector(per)), collapse = ", "),
              x$n_subjects, x$n_images, if (x$paired) ", paired" else ""))
  if (length(x$covariates)) cat("covariates:", paste(x$covariates, collapse = ", "), "\n")
  if (!is.null(x$models) && length(x$models)) {
    cat("fits:", paste(sprintf("%d %s", as.vector(x$models), names(x$models)),
                       collapse = ", "))
    if (x$n_notes > 0) cat(sprintf(" (%d with warnings, e.g. singular)", x$n_notes))
    cat("\n")
  }
  cat(sprintf("assignments of the condition: %s\n",
              if (x$enumerated) sprintf("all %d enumerated", round(x$n_assignments)) else
                sprintf("%d random of %s", x$nperm, format(x$n_assignments, digits = 3))))
  n_pairs <- nrow(x$pairs)
  n_radii <- length(x$r)
  n_contrasts <- length(unique(x$tests$contrast))
  cat(sprintf("tests: %d label pairs x %d radii%s = %d, q-values (%s) across the %d pairs at each radius;\n",
              n_pairs, n_radii,
              if (n_contrasts > 1) sprintf(" x %d contrasts", n_contrasts) else "",
              nrow(x$tests), x$p_adjust, n_pairs))
  cat(sprintf("       %d tests over all radii (one per pair), q-values across pairs\n", n_pairs))
  s <- summary(x)
  shown <- utils::head(s[order(s$q_value, s$p_value, na.last = TRUE), , drop = FALSE], n)
  if (nrow(shown)) {
    cat("\npairs that differ most (test over all radii; estimate at the radius of smallest p):\n")
    shown <- as.data.frame(unclass(shown), stringsAsFactors = FALSE)
    shown$statistic <- NULL
    for (v in c("estimate", "q_radius", "p_value", "q_value")) {
      shown[[v]] <- signif(shown[[v]], digits)
    }
    print(shown, row.names = FALSE)
  }
  invisible(x)
}

#' @rdname condition_test_methods
#' @export
summary.condition_test <- function(object, ...) {
  pairs <- object$pairs
  tests <- object$tests
  first <- tests[tests$contrast == tests$contrast[1], , drop = FALSE]
  key <- paste(first[[1]], first[[2]], sep = "\r")
  best <- vapply(split(seq_len(nrow(first)), factor(key, unique(key))), function(at) {
    p <- first$p_value[at]
    if (all(is.na(p))) return(NA_integer_)
    at[which.min(p)]
  }, integer(1))
  best <- best[match(paste(pairs[[1]], pairs[[2]], sep = "\r"), names(best))]
  out <- pairs[, 1:2]
  out$r <- first$r[best]
  out$estimate <- first$estimate[best]
  out$q_radius <- first$q_value[best]
  out$statistic <- pairs$statistic
  out$p_value <- pairs$p_value
  out$q_value <- pairs$q_value
  out$n_subjects <- pairs$n_subjects
  out$n_images <- pairs$n_images
  attr(out, "contrast") <- tests$contrast[1]
  class(out) <- c("summary.condition_test", "data.frame")
  out
}

#' @rdname condition_test_methods
#' @export
print.summary.condition_test <- function(x, digits = 3, ...) {
  digits <- check_digits(digits)
  cat("Per label pair: test over all radii (statistic, p_value, q_value);\n")
  cat(sprintf("at the radius of the smallest p-value, the estimate (%s) and its q-value\n",
              attr(x, "contrast")))
  shown <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  for (v in c("estimate", "q_radius", "statistic", "p_value", "q_value")) {
    shown[[v]] <- signif(shown[[v]], digits)
  }
  print(shown, row.names = FALSE)
  invisible(x)
}

#' @rdname condition_test_methods
#' @export
as.data.frame.condition_test <- function(x, row.names = NULL, optional = FALSE,
                                         what = c("tests", "pairs", "images"),
                                         ...) {
  what <- if (missing(what)) "tests" else
    check_choice(what, "what", c("tests", "pairs", "images"))
  x[[what]]
}

#' @rdname condition_test_methods
#' @export
plot.condition_test <- function(x, pair = NULL, contrast = 1, level = 0.95,
                                col = NULL, ...) {
  col <- check_colours(col)
  contrasts <- setdiff(unique(x$tests$contrast), "joint")
  contrast <- check_contrast(contrast, contrasts)
  tests <- x$tests[x$tests$contrast == contrasts[contrast], , drop = FALSE]
  if (is.null(pair)) return(invisible(plot_condition_grid(x, tests, contrasts[contrast], col, ...)))
  check_condition_pair(pair, x$tests)
  level <- check_number(level, "level")
  plot_condition_pair(x, tests, pair, level, col, ...)
  invisible(x)
}

plot_condition_grid <- function(x, tests, contrast, col, ...) {
  pair_label <- paste(tests[[1]], "->", tests[[2]])
  pairs <- unique(pair_label)
  radii <- x$r
  z <- matrix(tests$estimate, length(pairs), length(radii))
  q <- matrix(tests$q_value, length(pairs), length(radii))
  if (is.null(col)) col <- grDevices::hcl.colors(21, "Blue-Red 3")
  limit <- map_limit(z, NULL, TRUE)
  args <- utils::modifyList(list(main = paste("estimate:", contrast), xlab = "r",
                                 ylab = ""), list(...))
  # The key of the colours in the right margin, beside the grid.
  set <- open_panels(1L, mar = c(3.3, max(4, max(nchar(pairs)) * 0.55), 2.9, 5))
  on.exit(end_panels(set))
  start_panel(set, 1L)
  graphics::image(seq_along(radii), seq_along(pairs), t(z), col = col,
                  zlim = limit, axes = FALSE, main = args$main,
                  xlab = args$xlab, ylab = args$ylab)
  graphics::mtext("dots: q < 0.05; large dots: q < 0.01", side = 3, line = 0.2,
                  cex = 0.75 * graphics::par("cex"))
  graphics::axis(1, seq_along(radii), format(radii))
  graphics::axis(2, seq_along(pairs), pairs, las = 1, cex.axis = 0.8)
  graphics::box()
  hit <- which(!is.na(q) & q < 0.05, arr.ind = TRUE)
  if (nrow(hit)) {
    strong <- q[hit] < 0.01
    graphics::points(hit[, 2], hit[, 1], pch = 16, cex = ifelse(strong, 2, 1.2))
  }
  b <- set$boxes[1, ]
  draw_colour_key(set, c(b[2] + 0.5 * set$line, b[2] + 1.1 * set$line, b[3], b[4]),
                  limit, col, "estimate")
  x
}

plot_condition_pair <- function(x, tests, pair, level, col, ...) {
  subj <- subject_values(x, pair)
  at <- tests[[1]] == pair[1] & tests[[2]] == pair[2]
  est <- tests[at, , drop = FALSE]
  levels <- x$levels
  col <- if (is.null(col)) unname(group_colours(levels)) else rep_len(col, length(levels))
  dots <- list(...)
  set <- open_panels(2L)
  on.exit(end_panels(set))
  start_panel(set, 1L)
  radii <- x$r
  n_lev <- length(levels)
  pos <- outer(seq_len(n_lev) - (n_lev + 1) / 2, seq_along(radii), function(a, b) b + a * 0.8 / n_lev)
  slot <- (match(subj$r, radii) - 1L) * n_lev + as.integer(factor(subj$condition, levels))
  graphics::boxplot(subj$value ~ factor(slot, seq_len(n_lev * length(radii))),
                    at = as.vector(pos), boxwex = 0.7 / n_lev, xaxt = "n",
                    border = rep(col, length(radii)), col = NA, outline = FALSE,
                    main = dots$main %||% paste(pair[1], "->", pair[2], "per subject"),
                    xlab = dots$xlab %||% "r", ylab = dots$ylab %||% "value",
                    ylim = range(subj$value, na.rm = TRUE))
  # Spread the points of a box by their order, not at random: a plot must
  # not draw on the user's random numbers.
  spread <- stats::ave(seq_along(slot), slot, FUN = function(i) {
    if (length(i) == 1L) 0 else seq(-0.15, 0.15, length.out = length(i))
  }) / n_lev
  graphics::points(as.vector(pos)[slot] + spread, subj$value, pch = 16, cex = 0.7,
                   col = col[as.integer(factor(subj$condition, levels))])
  graphics::axis(1, seq_along(radii), format(radii))
  graphics::legend("topleft", levels, col = col, pch = 16, bty = "n", cex = 0.8)
  mult <- if (!is.null(est$df) && all(is.finite(est$df[!is.na(est$df)]))) {
    stats::qt(1 - (1 - level) / 2, est$df)
  } else stats::qnorm(1 - (1 - level) / 2)
  lower <- est$estimate - mult * est$std_error
  upper <- est$estimate + mult * est$std_error
  ylim <- range(c(lower, upper, 0), na.rm = TRUE)
  if (!all(is.finite(ylim))) ylim <- c(-1, 1)
  start_panel(set, 2L)
  graphics::plot(radii, est$estimate, type = "n", ylim = ylim, xlab = "r",
                 ylab = paste("estimate", est$contrast[1]),
                 main = sprintf("estimate with %g%% band", 100 * level))
  ok <- !is.na(lower) & !is.na(upper)
  if (sum(ok) > 1L) {
    graphics::polygon(c(radii[ok], rev(radii[ok])), c(lower[ok], rev(upper[ok])),
                      col = grDevices::adjustcolor("grey50", 0.3), border = NA)
  } else if (any(ok)) {
    graphics::segments(radii[ok], lower[ok], radii[ok], upper[ok], col = "grey50", lwd = 3)
  }
  graphics::abline(h = 0, lty = 3)
  graphics::lines(radii, est$estimate, lwd = 2)
  graphics::points(radii, est$estimate, pch = ifelse(!is.na(est$q_value) & est$q_value < 0.05, 16, 1))
}

# The contrast a figure shows: its position among `contrasts`, given as a
# name or a position.
check_contrast <- function(contrast, contrasts) {
  if (is.character(contrast)) {
    at <- match(contrast, contrasts)
    if (is.na(at)) {
      abort("'contrast' must be one of ", short_list(contrasts), ", not ",
            describe(contrast), arg = "contrast")
    }
    contrast <- at
  }
  check_whole_number(contrast, "contrast", 1, length(contrasts))
}

# The one pair a figure shows: an own label and a neighbour label of the
# tests.
check_condition_pair <- function(pair, tests) {
  own <- unique(tests[[1]])
  nbr <- unique(tests[[2]])
  if (length(pair) != 2L || !is.character(pair) || !(pair[1] %in% own) ||
      !(pair[2] %in% nbr)) {
    abort("'pair' must be an own label and a neighbour label of the test (",
          short_list(own), "), not ", describe(pair), arg = "pair")
  }
  invisible(pair)
}

# The values of one pair that a figure shows per subject (and condition,
# when paired): the weighted mean of its images at each radius.
subject_values <- function(x, pair) {
  img <- x$images
  rows <- img[[x$pair_names[1]]] == pair[1] & img[[x$pair_names[2]]] == pair[2] &
    !is.na(img$value)
  img <- img[rows, , drop = FALSE]
  key <- interaction(img$subject, img$condition, img$r, drop = TRUE)
  sums <- rowsum(cbind(img$weight * img$value, img$weight), key)
  first <- img[match(rownames(sums), as.character(key)), , drop = FALSE]
  data.frame(r = first$r, condition = factor(first$condition, x$levels),
             value = sums[, 1] / sums[, 2])
}
