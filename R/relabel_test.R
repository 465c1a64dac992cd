#' Random labelling test of local curves
#'
#' Tests whether the labels of a pattern are arranged around each other as
#' they would be if the labels had been dealt out at random over the same
#' points. The statistic is the one [summary()] of [local_curves()] reports:
#' for every own label `a`, neighbour label `b` and radius, the mean over the
#' points of label `a` of their values towards `b`. It is compared with its
#' values under `nsim` random relabellings of the same points.
#'
#' @section The null hypothesis:
#' Random labelling: given the positions of the points (and their weights,
#' edge factors and the window), every assignment of the observed labels to
#' the points is equally likely. A relabelling permutes the labels (for a
#' membership matrix, its rows) among the points, separately within each
#' image and within each stratum of `strata`; points whose label is in
#' `fixed` keep their label and are not permuted (conditional relabelling:
#' the tumour cells stay where they are, the other cells' labels are
#' shuffled among them). The label counts of each image and stratum are the
#' same in every relabelling, so are the default rates unless there are
#' weights (or memberships), in which case each relabelling has the rates
#' its own label totals give, as [local_curves()] would compute them. With
#' `intensity` every rate is 1 (see "Inhomogeneous expectations").
#'
#' The test is about the labels given the positions. It does not ask
#' whether the points are clustered or spread out (that is the same under
#' every relabelling), and so it is not thrown by cell density varying
#' across the tissue, which makes the zero line of the curves (a uniform
#' spread at the label's rate) no calibrated null. An observed mean above
#' the relabellings says that label `b` is more often found near points of
#' label `a` than random labels on the same cells would give.
#'
#' @section Inhomogeneous expectations:
#' With `intensity`, the values are those of [local_curves()] with the same
#' `intensity`: a neighbour `j` of label `b` adds `weights[j] /
#' intensity[j, b]` (with memberships, `membership * weight / intensity`
#' for each of its labels), and every label's rate is 1, so the expected
#' value is the disc area times the edge-correction factor.
#'
#' The intensity belongs to the locations, not to the labels the points
#' carry: `intensity[j, b]` is the intensity of label `b` at point `j`'s
#' location, and it stays there under every relabelling. In relabelling
#' `k`, neighbour `j` takes the label `b` of point `perm[j, k]` and adds
#' `weights[j] / intensity[j, b]`, so the relabelling's values are exactly
#' those `local_curves(..., intensity = intensity)` gives on the relabelled
#' labels `labels[perm[, k]]` (same weights, window and matrix), and its
#' statistic is their [summary()]: the plain mean over the points that now
#' carry label `a`, the centres not weighted by any intensity. Since a
#' point can take any label of its stratum, the intensity must be positive
#' at every point inside the window for every label carried in its stratum
#' (for a point that keeps its label, for that label), not only for its
#' own.
#'
#' With an intensity estimated from the observed labels, such as
#' [intensity_at_points()] gives, the test conditions on that estimate: the
#' relabellings keep it rather than estimating it again from their own
#' labels. Part of the arrangement the test looks for (label `a` where `a`
#' is dense) is then already in the intensity, so the test asks only
#' whether the labels are arranged around each other beyond what the
#' estimate holds, at the scale of its `sigma` and below.
#'
#' @section p-values and envelopes:
#' The Monte Carlo p-value of the observed value `t` among the values `t_1,
#' ..., t_nsim` of the relabellings is `(1 + #{k : t_k >= t}) / (nsim + 1)`
#' for `alternative = "greater"` and `(1 + #{k : t_k <= t}) / (nsim + 1)`
#' for `"less"` (so a relabelling that ties with the observed value counts
#' as at least as extreme); `"two.sided"` takes twice the smaller of the
#' two, at most 1. The smallest possible p-value is `1 / (nsim + 1)`, and
#' `2 / (nsim + 1)` two-sided (the global p-value below scores absolute
#' deviations, so its smallest is `1 / (nsim + 1)` also two-sided). Values that are `NA` (such as standardised
#' values where the expected value is 0) count in neither direction.
#'
#' The pointwise envelope at radius `r` runs from the `k`-th smallest to the
#' `k`-th largest of the relabellings' values, with `k = floor((1 - level)
#' / 2 * (nsim + 1))` (at least 1); one-sided alternatives take `k =
#' floor((1 - level) * (nsim + 1))` on their side and leave the other open.
#' The global envelope covers all radii at once: each curve (the observed
#' one and each relabelling's) is scored by its largest studentised
#' deviation over the radii, `max |t(r) - mean(r)| / sd(r)`, with the mean
#' and standard deviation of the relabellings (one-sided: the largest
#' deviation towards that side). The global p-value is `(1 + #{k : D_k >=
#' D}) / (nsim + 1)`, and the band is `mean(r) +/- u sd(r)` with `u` the
#' `k`-th largest `D_k`, `k = floor((1 - level) * (nsim + 1))`: the observed
#' curve leaves it somewhere exactly when the global p-value is at most
#' about `1 - level`. A radius where the relabellings do not vary counts as
#' no deviation when the observed value equals theirs, and as an infinite
#' one otherwise.
#'
#' @section Per-point p-values:
#' With `per_point = TRUE`, every point, neighbour label and bin gets the
#' p-value of the point's own value against its values under the same
#' relabellings, by the same rule. It says how unusual the neighbourhood of
#' that one point is under random labelling of the others. These p-values
#' are not corrected for testing many points, labels and radii at once: of
#' 10,000 points, about 500 fall below 0.05 under the null. Adjust them
#' with [stats::p.adjust()] (for instance `method = "BH"` over the points of
#' one label and radius) before reading a point as significant, and bear in
#' mind that neighbouring points share their neighbours, so their p-values
#' are not independent.
#'
#' @section Speed and reproducibility:
#' Each image's neighbour pairs and their bins, the edge factors and the
#' rates are computed once and reused by every relabelling; only the labels
#' move. Without weights, memberships and intensity the mean values are
#' assembled from
#' whole neighbour counts (the observed values of `local_curves()` on the
#' relabelled labels, up to the rounding of the means, below 1e-12 of the
#' size of the values); otherwise each relabelling's values are those
#' `local_curves()` gives on the relabelled labels, bit for bit. The
#' relabellings of each image come in blocks of 128, which run like the
#' images of a cohort under the user's [future::plan()], one progress step
#' each. The random numbers come from a generator seeded once from R's
#' (two draws of [stats::runif()]), each block from its own stretch of it,
#' so the same [set.seed()] gives the same result under every plan and
#' number of workers, with or without future.apply installed.
#'
#' @inheritParams local_curves
#' @param x,y,labels,breaks The labelled points and bin edges, as for
#'   [local_curves()]: with `x` a `ppp`, sf points or a data frame, the
#'   second positional argument is `breaks`.
#' @param nsim Number of random relabellings, a whole number from 1.
#' @param strata `NULL`, or one value per point (a factor, say, or the name
#'   of a column of `x`): labels are permuted only among points of the same
#'   stratum (a tissue compartment). Images are always separate strata. A
#'   stratum (within an image) with just one point to relabel is refused.
#' @param fixed `NULL`, or names of labels whose points keep their labels
#'   and are not permuted. Not for membership labels.
#' @param per_point If `TRUE`, also the per-point p-values (see "Per-point
#'   p-values").
#' @param alternative `"two.sided"`, `"greater"` (more of the neighbour
#'   label around the own label than under random labelling) or `"less"`.
#' @param level Confidence level of the envelopes, a number in (0, 1).
#' @param keep_permutations If `TRUE`, the result keeps the permutations
#'   and each relabelling's statistic. The permutations are an integer
#'   matrix with one row per point and one column per relabelling, column
#'   `k` holding for each point the index of the point whose label it takes
#'   in relabelling `k` (itself for fixed points and points outside the
#'   window): `local_curves()` on `labels[perm[, k]]` (rows of a membership
#'   matrix) gives relabelling `k`'s values.
#' @param intensity `NULL` (constant rates), or a numeric matrix with one
#'   row per point and one column per label (named by label, or in their
#'   order) of each label's intensity at each point's location, such as
#'   [intensity_at_points()] gives; it stays with the locations when the
#'   labels move. See "Inhomogeneous expectations". Leave `label_rate` out
#'   then.
#' @return A `"relabel_test"` object, a list of
#'   * `observed`, `null_mean`, `null_sd`, `z` (`(observed - null_mean) /
#'     null_sd`), `p_value`, `lower` and `upper` (the pointwise envelope),
#'     `global_lower` and `global_upper` (the global envelope): arrays of
#'     own labels x neighbour labels x radii, with images first (images x
#'     own labels x neighbour labels x radii) when there are images, named
#'     as `summary()` of the local curves names them;
#'   * `global_p`, the global p-value per own and neighbour label (and
#'     image); in an image without a point of a neighbour label, every
#'     array is `NA` towards that label, as in `summary()` of the curves;
#'   * with images, `images`, the image table (see [images()]);
#'   * `n`, the points of each own label (per image: a matrix);
#'   * with `per_point = TRUE`, `point_p`, the per-point p-values in an
#'     array of the shape of `local_curves()$value`, `NA` for points
#'     outside the window, for labels no point carries and where the
#'     observed value is `NA`, and
#'     `point_side`, the same shape: 1 where more relabellings fall below
#'     the observed value than above it, -1 where more fall above, 0 where
#'     as many;
#'   * with `keep_permutations = TRUE`, `permutations` and `null`, the
#'     relabellings' statistics, an array with the relabelling first and
#'     then the dimensions of `observed`;
#'   * and what is needed to read them: `r`, `breaks`, `transform`, `nsim`,
#'     `alternative`, `level`, `fixed`, `strata` (whether there were
#'     strata), `exact` (per image, whether the mean values came from whole
#'     counts), the points' `x`, `y`, `own_label` and `image`, `window`,
#'     `area`, `label_rate`, `edge_correction`, `n_segments`, `n_outside`,
#'     and `intensity`, whether the neighbours counted over their label's
#'     intensity.
#' @seealso [local_curves()], [relabel_test_methods] for printing, plotting
#'   and the long data frame; [stats::p.adjust()].
#' @export
#' @examples
#' set.seed(1)
#' test <- relabel_test(tissue_cells, breaks = seq(0, 60, by = 15),
#'                      window = tissue_window, nsim = 99)
#' test
#' summary(test)
#' head(as.data.frame(test))
#' plot(test, labels = c("tumour", "T cell"))
#'
#' # Keep the tumour cells in place and shuffle the other labels among the
#' # remaining cells; per-point p-values of the T cells near each point.
#' set.seed(2)
#' cond <- relabel_test(tissue_cells, breaks = c(0, 30), window = tissue_window,
#'                      nsim = 99, fixed = "tumour", per_point = TRUE)
#' p <- cond$point_p[tissue_cells$type == "tumour", "T cell", "30"]
#' sum(p.adjust(p, "BH") < 0.05)
#' plot(cond, map = 30, labels = "T cell")
relabel_test <- function(x, y, labels, breaks, nsim = 999, strata = NULL,
                         fixed = NULL, per_point = FALSE,
                         alternative = c("two.sided", "greater", "less"),
                         level = 0.95, keep_permutations = FALSE,
                         weights = NULL, window = NULL,
                         transform = c("sqrt_difference", "standardised",
                                       "L_minus_r", "count"),
                         image = NULL, n_labels = NULL, label_rate = NULL,
                         area = NULL, radii = NULL, area_factor = NULL,
                         edge_correction = !is.null(window),
                         n_segments = 128L, include_self = FALSE,
                         coords = NULL, intensity = NULL, r) {
  if (!missing(r)) refuse_r()
  if (missing(x)) abort_missing("x", "the points")
  given <- read_call_points(x, if (!missing(y)) y, if (!missing(labels)) labels,
                           if (!missing(breaks)) breaks, "breaks", weights,
                           image, coords, n_labels, strata)
  pts <- given$pts
  breaks <- given$second
  pts$intensity <- read_intensity(intensity, pts)
  if (is.null(window)) window <- pts$window
  transform <- curve_transform(transform, missing(transform))
  if (is.null(breaks)) abort("'breaks' is missing", arg = "breaks", kind = "missing")
  test <- read_test_params(pts, nsim, fixed, per_point,
                           if (missing(alternative)) "two.sided" else alternative,
                           level, keep_permutations)
  params <- read_curve_params(
    pts, breaks = breaks, label_rate = label_rate,
    area = area, radii = radii, area_factor = area_factor,
    edge_correction = edge_correction, n_segments = n_segments,
    transform = transform, complete = TRUE, include_self = include_self)
  params <- intensity_rates(params, pts, label_rate)
  pts <- finish_curve_points(pts, params, window)
  test$stratum <- read_strata(pts, test$fixed_point, !is.null(fixed))
  relabel_points(pts, params, test)
}

#' The test's own arguments, checked against the points
#'
#' @return A list: `nsim`, `per_point`, `alternative`, `level`,
#'   `keep_permutations`, `fixed` (label names), `fixed_point` (logical, one
#'   per point) and `strata` (whether strata were given).
#' @noRd
read_test_params <- function(pts, nsim, fixed, per_point, alternative, level,
                             keep_permutations) {
  nsim <- check_whole_number(nsim, "nsim", 1, 1e7)
  alternative <- check_choice(alternative, "alternative",
                              c("two.sided", "greater", "less"))
  level <- check_number(level, "level")
  if (!(level > 0 && level < 1)) {
    abort("'level' must lie strictly between 0 and 1, not ", describe(level),
          arg = "level")
  }
  n <- length(pts$x)
  fixed_point <- logical(n)
  if (!is.null(fixed)) {
    if (pts$lab$members) {
      abort("'fixed' needs one label per point, not a membership matrix",
            arg = "fixed", kind = "conflict")
    }
    if (!(is.character(fixed) || is.factor(fixed)) || !length(fixed) ||
        anyNA(fixed)) {
      abort("'fixed' must name labels, not ", describe(fixed), arg = "fixed",
            kind = "type")
    }
    fixed <- unique(as.character(fixed))
    unknown <- setdiff(fixed, pts$lab$names)
    if (length(unknown)) {
      abort("'fixed' names no label of the points: ", short_list(unknown),
            " (the labels are ", short_list(pts$lab$names), ")", arg = "fixed")
    }
    fixed_point <- pts$lab$codes %in% match(fixed, pts$lab$names)
  }
  list(nsim = nsim, per_point = check_flag(per_point, "per_point"),
       alternative = alternative, level = level,
       keep_permutations = check_flag(keep_permutations, "keep_permutations"),
       fixed = fixed, fixed_point = fixed_point, strata = !is.null(pts$strata))
}

#' The stratum of every point: 1, 2, ... within its image, 0 for a point
#' that keeps its label
#'
#' @return An integer vector, one per point.
#' @noRd
read_strata <- function(pts, fixed_point, fixed_given) {
  n <- length(pts$x)
  strata <- pts$strata
  if (!is.null(strata)) {
    if (!is.atomic(strata) || is.matrix(strata)) {
      abort("'strata' must be a vector with one value per point, not ",
            describe(strata), arg = "strata", kind = "type")
    }
    check_length(strata, n, "strata")
    if (anyNA(strata)) {
      abort("'strata' must not be NA: element ", which(is.na(strata))[1],
            " is NA", arg = "strata")
    }
  }
  code <- if (is.null(strata)) rep(1L, n) else as.integer(factor(strata))
  levels <- max(c(code, 1L))
  free <- !fixed_point
  if (!any(free)) {
    if (fixed_given) {
      abort("'fixed' holds every label of the points: no point is left to ",
            "relabel", arg = "fixed")
    }
    abort("'x' holds no points to relabel", arg = "x")
  }
  # Each image is relabelled on its own: its strata are numbered 1, 2, ...
  # among its points, 0 for a point that keeps its label.
  out <- integer(n)
  groups <- if (is.null(pts$image)) list(seq_len(n)) else pts$groups
  for (at in groups) {
    own <- code[at]
    moving <- free[at]
    sizes <- tabulate(own[moving], levels)
    single <- which(sizes == 1L)
    if (length(single)) {
      point <- at[which(moving & own == single[1])[1]]
      where <- c(if (!is.null(strata)) paste0("stratum '", strata[point], "'"),
                 if (!is.null(pts$image)) paste0("image '", pts$image[point], "'"))
      what <- if (length(where)) paste(where, collapse = " of ") else "the pattern"
      arg <- if (!is.null(strata)) "strata" else if (fixed_given) "fixed" else "x"
      abort(what, " has only one point to relabel (point ", point, "): a ",
            "permutation cannot move its label", arg = arg)
    }
    number <- cumsum(sizes > 0)
    out[at] <- ifelse(moving, number[own], 0L)
  }
  out
}
