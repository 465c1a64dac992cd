#' Methods for random labelling tests
#'
#' [relabel_test()] returns an object of class `"relabel_test"`. `print()`
#' gives the setting and, at the largest radius, the observed means with
#' their p-values, then the global p-values (with the rank test's
#' p-interval). `summary()` gives one row per own label and neighbour
#' label (and image): the global p-value over the radii, raw and adjusted
#' over the pairs, and the radius with the smallest pointwise p-value, with
#' that p-value and whether the observed mean lies above or below the
#' relabellings there. Several radii often tie at the smallest p-value (at
#' the floor `1 / (nsim + 1)`): `r_tied` lists them all, and `r` is the one
#' among them with the largest `|z|` (the smallest such radius where `|z|`
#' ties too). It prints the joint p-value over all pairs after the table.
#' `as.data.frame()` gives the long form, one row per (image,) own label,
#' neighbour label and radius. `plot()` draws, for each own label, the
#' observed mean curves towards each neighbour label (solid, with points),
#' the relabellings' mean (dashed) and the envelope as a band, as
#' spatstat's envelope plots do; with more than four neighbour labels, one
#' panel per own and neighbour label (a matrix, as spatstat's `alltypes`
#' plots), so that each band stays readable. Every label has the colour
#' [label_colours()] gives it; with `map`, it maps the per-point p-values
#' of one bin over the points inside the window's outline, one panel per
#' neighbour label, coloured by `-log10(p)`, signed by the side on which
#' the observed value lies for a two-sided test.
#'
#' @param x,object A `"relabel_test"` object (for `print.summary...`, its
#'   summary).
#' @param digits Digits of the printed values.
#' @param row.names,optional Ignored; there for the generic.
#' @param map `NULL` for the envelope plots, or the bin whose per-point
#'   p-values to map: one of the radii `r`, or else a bin index. Needs
#'   `per_point = TRUE` in the test.
#' @param labels Neighbour labels to draw (names or indices); all by default.
#' @param own_labels Own labels to draw a panel for; all by default.
#' @param image The image to draw (cohorts; the first by default).
#' @param envelope `"global"` (the default) or `"pointwise"`: which band.
#' @param col Colours: of the curves, one per neighbour label, or of the map,
#'   a palette from low to high values.
#' @param zlim The range of the map's colour scale: two numbers shared by
#'   all panels, `"panel"` for a scale of each panel's own (a rare label's
#'   values then keep their contrast), or `NULL` (the default) for one scale
#'   over all panels. Points without a value (outside the window) are grey.
#' @param layout `NULL` (the default) draws the panels into the next figure
#'   region: the next cell of a layout set with `par(mfrow = )` or
#'   [graphics::layout()] (one call, one panel set, the layout left as it
#'   is), or else a new page; `TRUE` takes the whole page even where a
#'   layout is set (and sets the layout back after); `FALSE` is the
#'   default's behaviour.
#' @param units The unit of distance for the axes; by default that of the
#'   points' `ppp` (its `unitname`), if any.
#' @param ... For `plot()`, graphical parameters (`main`, `xlab`, `ylab`,
#'   `ylim`, `lty`, `lwd`, `pch`, `cex`, ...) that replace the defaults.
#' @return `summary()`: an object of class `"summary.relabel_test"`, a data
#'   frame with columns `image` (cohorts), `own_label`, `label`, `global_p`,
#'   `global_p_adjusted`, for the rank test `global_p_lower` and
#'   `global_p_upper` (the p-interval), `r` (the radius of the smallest
#'   pointwise p-value, as above), `p_value` (that p-value), `side`
#'   (`"above"`, `"below"` or `"within"` the relabellings' mean, where the
#'   observed mean lies at that radius; `"within"` also where no relabelling
#'   moves the statistic) and `r_tied`; the attribute `joint_p` holds the
#'   joint p-value;
#'   `as.data.frame()`: a data frame with columns `image` (cohorts),
#'   `own_label`, `label`, `r`, `observed`, `null_mean`, `null_sd`, `z`,
#'   `p_value`, `lower`, `upper`, `global_lower`, `global_upper`,
#'   `global_p`, `global_p_adjusted` and `global_statistic` (and for the
#'   rank test `global_p_lower` and `global_p_upper`). `print()` and
#'   `plot()` return their argument invisibly.
#' @seealso [relabel_test()]
#' @name relabel_test_methods
#' @examples
#' set.seed(1)
#' test <- relabel_test(tissue_cells, breaks = seq(0, 60, by = 10),
#'                      window = tissue_window, nsim = 39, per_point = TRUE)
#' test
#' summary(test)
#' head(as.data.frame(test))
#' plot(test, own_labels = "tumour", main = "around tumour")
#' plot(test, map = 30, labels = c("T cell", "stroma"))
NULL

# Whether the arrays of a test have an image dimension: a pooled test of a
# cohort has none.
has_images <- function(x) !is.null(x$image) && !isTRUE(x$pooled)

# The ids of a test's images (NULL for one pattern).
test_ids <- function(x) {
  if (is.null(x$image)) return(NULL)
  dimnames(if (isTRUE(x$pooled)) x$per_image$observed else x$observed)[[1]]
}

# The arrays of a test with the image first, also for one pattern.
test_arrays <- function(x, field) {
  a <- x[[field]]
  if (has_images(x)) return(a)
  d <- dim(a)
  array(a, c(1L, d), c(list(image = "1"), dimnames(a)))
}

#' @rdname relabel_test_methods
#' @export
print.relabel_test <- function(x, digits = 3, ...) {
  digits <- check_digits(digits)
  d <- dim(test_arrays(x, "observed"))
  cat(sprintf("Random labelling test of local curves: %d points, %d own x %d neighbour labels, %d radii\n",
              length(x$x), d[2], d[3], d[4]))
  within <- c(if (!is.null(x$image)) "images", if (isTRUE(x$strata)) "strata")
  cat(sprintf("%d relabellings, labels permuted within %s%s\n", x$nsim,
              if (length(within)) paste(within, collapse = " and ") else "the pattern",
              if (length(x$fixed)) paste0("; fixed: ", short_list(x$fixed)) else ""))
  cat("values: mean ", transform_title(x$transform), " per own label\n", sep = "")
  if (isTRUE(x$intensity)) {
    cat("label rates: none; each neighbour counts weight / intensity of its",
        "label at its location\n")
  }
  cat(sprintf("alternative: %s; envelopes at level %g\n", x$alternative, x$level))
  if (isTRUE(x$pointwise_range)) {
    cat(sprintf("the pointwise envelope is the range of the %d relabellings (too few for level %g)\n",
                x$nsim, x$level))
  }
  if (!is.null(x$global)) {
    cat(sprintf("global test: %s, over r = %s to %s\n", global_title(x$global),
                format(x$r_range[1]), format(x$r_range[2])))
  }
  ids <- test_ids(x)
  if (!is.null(ids)) {
    cat(sprintf("images: %d (%s)%s\n", length(ids), short_list(ids, 5L),
                if (isTRUE(x$pooled)) ", pooled: each image weighted by its points of the own label" else ""))
    print_image_data(x$images)
  }
  if (isTRUE(x$n_outside > 0)) {
    cat(sprintf("%d points outside the window take no part\n", x$n_outside))
  }
  if (!has_images(x) && d[4] > 0) {
    last <- d[4]
    r <- dimnames(x$observed)[[3]][last]
    cat(sprintf("\nat r = %s, own label (rows) by neighbour label:\nobserved\n", r))
    print(round(x$observed[, , last, drop = FALSE][, , 1], digits))
    cat("relabellings' mean\n")
    print(round(x$null_mean[, , last, drop = FALSE][, , 1], digits))
    cat("p-value\n")
    print(signif(x$p_value[, , last, drop = FALSE][, , 1], digits))
    cat("global p-value over the radii\n")
    print(signif(x$global_p, digits))
    if (!is.null(x$global_p_interval)) {
      # Curves tied at the observed curve's extreme rank leave its p-value
      # anywhere in this interval.
      cat("p-interval of the rank test\n")
      print(p_interval_text(x$global_p_interval, digits), quote = FALSE)
    }
    if (!is.null(x$joint_p)) {
      cat(sprintf("joint p-value over all %d pairs and the radii: %s\n",
                  length(x$global_p), format(signif(x$joint_p, digits))))
    }
  } else if (d[4] > 0) {
    cat("global p-values by image: see summary()\n")
  }
  invisible(x)
}

# "[lower, upper]" for every pair of an own x label x bound array.
p_interval_text <- function(interval, digits) {
  d <- dim(interval)
  at <- prod(d[-length(d)])
  text <- paste0("[", format(signif(interval[seq_len(at)], digits)), ", ",
                 format(signif(interval[at + seq_len(at)], digits)), "]")
  array(text, d[-length(d)], dimnames(interval)[-length(d)])
}

global_title <- function(global) {
  switch(global, studentised = "largest studentised deviation",
         dclf = "DCLF (integrated squared deviation)",
         mad = "MAD (largest absolute deviation)",
         rank = "extreme rank length")
}

#' @rdname relabel_test_methods
#' @export
summary.relabel_test <- function(object, ...) {
  p <- test_arrays(object, "p_value")
  observed <- test_arrays(object, "observed")
  mean <- test_arrays(object, "null_mean")
  z <- test_arrays(object, "z")
  spread <- test_arrays(object, "null_sd")
  lift <- function(a) {
    if (is.null(a) || has_images(object)) return(a)
    array(a, c(1L, dim(a)), c(list(image = "1"), dimnames(a)))
  }
  global <- lift(object$global_p)
  adjusted <- lift(object$global_p_adjusted)
  interval <- lift(object$global_p_interval)
  d <- dim(p)
  names <- dimnames(p)
  grid <- expand.grid(image = seq_len(d[1]), own = seq_len(d[2]),
                      label = seq_len(d[3]))
  best <- integer(nrow(grid))
  best_p <- rep(NA_real_, nrow(grid))
  side <- rep(NA_character_, nrow(grid))
  tied <- rep(NA_character_, nrow(grid))
  for (g in seq_len(nrow(grid))) {
    at <- cbind(grid$image[g], grid$own[g], grid$label[g])
    every <- cbind(at[rep(1, d[4]), , drop = FALSE], seq_len(d[4]))
    pv <- p[every]
    if (all(is.na(pv))) next
    # Of the radii tied at the smallest p-value, the one with the largest
    # |z| (the smallest radius among equal ones).
    low <- which(pv == min(pv, na.rm = TRUE))
    size <- abs(z[every][low])
    size[is.na(size)] <- -Inf
    m <- low[which.max(size)]
    best[g] <- m
    best_p[g] <- pv[m]
    tied[g] <- paste(radius_names(object$r)[low], collapse = ", ")
    o <- observed[cbind(at, m)]
    e <- mean[cbind(at, m)]
    flat <- isTRUE(spread[cbind(at, m)] == 0) && is.na(z[cbind(at, m)]) && best_p[g] == 1
    side[g] <- if (is.na(o) || is.na(e)) NA else if (flat || o == e) "within" else
      if (o > e) "above" else "below"
  }
  pick <- cbind(grid$image, grid$own, grid$label)
  out <- data.frame(
    image = names[[1]][grid$image],
    own_label = names[[2]][grid$own], label = names[[3]][grid$label],
    global_p = global[pick], stringsAsFactors = FALSE)
  if (!is.null(adjusted)) out$global_p_adjusted <- adjusted[pick]
  if (!is.null(interval)) {
    out$global_p_lower <- interval[cbind(pick, 1L)]
    out$global_p_upper <- interval[cbind(pick, 2L)]
  }
  out$r <- ifelse(best > 0, object$r[pmax(best, 1L)], NA_real_)
  out$p_value <- best_p
  out$side <- side
  out$r_tied <- tied
  out <- if (has_images(object)) add_image_columns(out, object$images) else
    out[names(out) != "image"]
  attr(out, "nsim") <- object$nsim
  attr(out, "alternative") <- object$alternative
  attr(out, "global") <- if (is.null(object$global)) "studentised" else object$global
  attr(out, "p_adjust") <- object$p_adjust
  # Kept here: neither the rows a user picks out of the summary nor the
  # pairs kept by x[...] are the pairs adjusted over.
  attr(out, "n_pairs") <- if (is.null(object$adjusted_pairs)) d[2] * d[3] else
    object$adjusted_pairs
  attr(out, "joint_p") <- object$joint_p
  attr(out, "pooled") <- isTRUE(object$pooled)
  class(out) <- c("summary.relabel_test", "data.frame")
  out
}

#' @rdname relabel_test_methods
#' @export
print.summary.relabel_test <- function(x, digits = 3, ...) {
  digits <- check_digits(digits)
  cat(sprintf("Random labelling test, %d relabellings (%s)%s: global p-value (%s)\n",
              attr(x, "nsim"), attr(x, "alternative"),
              if (isTRUE(attr(x, "pooled"))) ", pooled over the images" else "",
              global_title(attr(x, "global"))))
  if (!is.null(attr(x, "p_adjust"))) {
    pairs <- attr(x, "n_pairs")
    if (is.null(pairs)) pairs <- nrow(x) / max(1L, length(unique(x$image)))
    cat(sprintf("adjusted over the %d pairs%s by \"%s\"; ", pairs,
                if (!is.null(x$image)) " of each image" else "", attr(x, "p_adjust")))
  }
  cat("r: of the radii with the smallest pointwise p-value (all in r_tied), the one with the largest |z|\n")
  shown <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  for (col in intersect(names(shown), c("global_p", "global_p_adjusted", "global_p_lower",
                                        "global_p_upper", "p_value"))) {
    shown[[col]] <- signif(shown[[col]], digits)
  }
  print(shown, row.names = FALSE)
  joint <- attr(x, "joint_p")
  if (!is.null(joint)) {
    cat("joint p-value over all pairs and the radii (largest studentised deviation):",
        paste(if (length(joint) > 1L) paste0(names(joint), ": ") else "",
              format(signif(joint, digits)), collapse = ", ", sep = ""), "\n")
  }
  invisible(x)
}

#' @rdname relabel_test_methods
#' @export
as.data.frame.relabel_test <- function(x, row.names = NULL, optional = FALSE,
                                       ...) {
  fields <- c("observed", "null_mean", "null_sd", "z", "p_value", "lower",
              "upper", "global_lower", "global_upper")
  first <- test_arrays(x, "observed")
  d <- dim(first)
  names <- dimnames(first)
  out <- data.frame(image = rep(names[[1]], times = prod(d[-1])),
                    own_label = rep(rep(names[[2]], each = d[1]), times = d[3] * d[4]),
                    label = rep(rep(names[[3]], each = d[1] * d[2]), times = d[4]),
                    r = rep(x$r[seq_len(d[4])], each = prod(d[1:3])),
                    stringsAsFactors = FALSE)
  for (field in fields) out[[field]] <- as.vector(test_arrays(x, field))
  for (field in c("global_p", "global_p_adjusted", "global_statistic")) {
    if (!is.null(x[[field]])) out[[field]] <- rep(as.vector(x[[field]]), times = d[4])
  }
  if (!is.null(x$global_p_interval)) {
    # The bound is the last dimension: the lower ends first, then the upper.
    ends <- matrix(as.vector(x$global_p_interval), ncol = 2L)
    out$global_p_lower <- rep(ends[, 1], times = d[4])
    out$global_p_upper <- rep(ends[, 2], times = d[4])
  }
  if (!has_images(x)) out$image <- NULL
  add_image_columns(out, x$images)
}
