# The mean curves of local_curves(summary = TRUE): summary() of the curves,
# with images reduced where each image is computed, so that a cohort's
# per-point values never travel or meet in one array. The sums of each
# image and own label run over the same points in the same order as
# summary() takes them, so the means are the same bits.

curve_means_of_points <- function(pts, params) {
  if (is.null(pts$image)) return(summary(curves_of_points(pts, params)))
  codes <- if (!pts$lab$members) pts$lab$codes
  parts <- cohort_map(function(k) {
    task <- image_task(pts, pts$groups[[k]], pts$windows[[k]], params)
    task$own <- codes[pts$groups[[k]]]
    task
  }, curve_means_of_image, params = strip_factor(params), ids = pts$ids)
  warn_outside(sum(vapply(parts, `[[`, integer(1), "n_outside")))
  combine_curve_means(pts, params, parts)
}

# Each task carries its own rows of the factor.
strip_factor <- function(params) {
  params$area_factor <- NULL
  params
}

#' The means of one image over the points of each own label
#'
#' @return A list: `own`, the own label codes present (sorted; `1` for
#'   memberships, all points one group), `mean`, their own labels x labels x
#'   bins means of the values that are not `NA` (`NA` where all are), `n`,
#'   their numbers of points, `n_na`, the labels' numbers of `NA` values,
#'   `label_used` and `n_outside`.
#' @noRd
curve_means_of_image <- function(task, params) {
  part <- curves_of_image(task, params)
  v <- part$block
  d <- dim(v)
  group <- if (is.null(task$own)) rep(1L, d[1]) else task$own
  own <- sort(unique(group))
  mean <- array(NA_real_, c(length(own), d[2], d[3]))
  n_na <- numeric(d[2])
  for (m in seq_len(d[3])) {
    slab <- matrix(v[, , m], d[1], d[2])
    known <- !is.na(slab)
    n_na <- n_na + colSums(!known)
    slab[!known] <- 0
    sums <- rowsum(slab, group, reorder = TRUE)
    counts <- rowsum(known + 0, group, reorder = TRUE)
    mean[, , m] <- ifelse(counts == 0, NA_real_, sums / counts)
  }
  list(own = own, mean = mean, n = tabulate(match(group, own), length(own)),
       n_na = n_na, label_used = part$label_used, n_outside = part$n_outside)
}

# The summary() of the cohort's curves, by image, from the images' means.
combine_curve_means <- function(pts, params, parts) {
  lab <- pts$lab
  columns <- curve_columns(params, lab)
  if (lab$members) {
    owns <- "all"
    label_used <- Reduce(`|`, lapply(parts, `[[`, "label_used"),
                         logical(length(columns)))
    labels <- which(label_used)
  } else {
    present <- tabulate(lab$codes, lab$n_labels) > 0
    owns <- lab$names[present]
    labels <- which(present[columns])
  }
  ids <- pts$ids
  r <- radius_names(params$radii)
  mean <- array(NA_real_, c(length(ids), length(owns), length(labels),
                            params$n_bins),
                list(image = ids, own_label = owns,
                     label = lab$names[columns[labels]], r = r))
  n <- matrix(0L, length(ids), length(owns),
              dimnames = list(image = ids, own_label = owns))
  n_na <- 0
  for (k in seq_along(parts)) {
    part <- parts[[k]]
    at <- if (lab$members) 1L else match(part$own, which(present))
    mean[k, at, , ] <- part$mean[, labels, , drop = FALSE]
    # As summary() gives it: no value towards a label the image lacks.
    if (!lab$members) mean[k, , !columns[labels] %in% part$own, ] <- NA_real_
    n[k, at] <- part$n
    n_na <- n_na + sum(part$n_na[labels])
  }
  structure(list(mean = mean, n = n, n_na = n_na, r = params$radii,
                 transform = params$transform, complete = params$complete,
                 by = "image", images = pts$images),
            class = "summary.local_curves")
}
