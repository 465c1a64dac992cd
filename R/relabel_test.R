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
#' @section p-values and pointwise envelopes:
#' The Monte Carlo p-value of the observed value `t` among the values `t_1,
#' ..., t_nsim` of the relabellings is `(1 + #{k : t_k >= t}) / (nsim + 1)`
#' for `alternative = "greater"` and `(1 + #{k : t_k <= t}) / (nsim + 1)`
#' for `"less"` (so a relabelling that ties with the observed value counts
#' as at least as extreme; values within 1e-10 of the largest value of that
#' label pair's curve tie, since equal means assembled in different orders
#' differ in their last bits); `"two.sided"` takes twice the smaller of the
#' two, at most 1. The smallest possible p-value is `1 / (nsim + 1)`, and
#' `2 / (nsim + 1)` two-sided (the global p-values below score absolute
#' deviations, so their smallest is `1 / (nsim + 1)` also two-sided).
#' Values that are `NA` (such as standardised values where the expected
#' value is 0) count in neither direction. A statistic that no relabelling
#' moves (the observed value and all relabellings' equal, up to 1e-10 of
#' the largest value of that label pair's curve, for rounding; with
#' `fixed`, the statistics among fixed labels) has `null_sd` 0, `z` `NA`
#' and p-value 1.
#'
#' The pointwise envelope at radius `r` runs from the `k`-th smallest to the
#' `k`-th largest of the relabellings' values, with `k = floor((1 - level)
#' / 2 * (nsim + 1))`; one-sided alternatives take `k = floor((1 - level) *
#' (nsim + 1))` on their side and leave the other open. Where that `k` is 0
#' (`nsim = 19` at level 0.95 two-sided), the band can only be the range of
#' the relabellings (`k = 1`), which covers `1 - 2 / (nsim + 1)` (0.9 at
#' `nsim = 19`) rather than `level`: the test then warns, naming the
#' smallest `nsim` that reaches the level (39 at 0.95), and `print()` says
#' so.
#'
#' @section Global tests:
#' A global test covers the radii of `r_range` (all by default) at once. The
#' observed curve and the `nsim` relabellings' curves are `s = nsim + 1`
#' curves that random labelling makes exchangeable, so each is scored in the
#' same way, against references computed from all `s` of them, and the
#' p-value is the share of the `s` scores at least as large as the observed
#' one (itself included; scores within a relative 1e-10 of it count as
#' ties): `(1 + #{k : D_k >= D}) / (nsim + 1)`, exact at every `nsim`. With
#' `global =`
#' * `"studentised"` (the default): `D = max_r |t(r) - m(r)| / s(r)`, with
#'   `m(r)` and `s(r)` the mean and standard deviation of all `s` curves at
#'   `r`; one-sided, the largest deviation towards that side. A radius where
#'   no curve differs (see above) is no deviation. The band is `m(r) +/- u
#'   s(r)`, `u` the `k`-th largest of the relabellings' `D_k`, `k =
#'   floor((1 - level) * (nsim + 1))`: the observed curve leaves it
#'   somewhere exactly when the global p-value is at most `1 - level`.
#' * `"mad"`: spatstat's `mad.test()` statistic, `D = max_r |t(r) -
#'   mbar(r)|` with `mbar` the mean of the other `nsim` curves (so, for the
#'   observed curve, of the relabellings; spatstat's `leaveout = 1`);
#'   one-sided, the largest signed deviation towards that side. The band is
#'   `m(r) +/- u nsim / s`, with `u` as above.
#' * `"dclf"`: spatstat's `dclf.test()` statistic, the integral over the
#'   radii of the squared deviation from the same `mbar`, each radius
#'   weighted by its bin's width (spatstat weights each value of its r grid
#'   by `(max r - min r) / n`, which gives the same p-values for bins of
#'   equal width); one-sided, the squared deviation signed by its side. It
#'   has no band (`global_lower` and `global_upper` are `NA`; plots show the
#'   pointwise one).
#' * `"rank"`: the extreme rank length test (Myllymäki et al. 2017). At each
#'   radius, a curve's rank is the number of the `s` curves at least as
#'   extreme there (itself included): at least as high for `"greater"`, at
#'   least as low for `"less"`, the smaller of the two two-sided, so that
#'   tied values (within rounding, as above) share the less extreme rank. Curves are ordered by their
#'   ranks sorted from the smallest, compared lexicographically; the p-value
#'   is the share of curves that come before the observed one or tie with
#'   it, and `global_statistic` the observed curve's smallest rank. The
#'   p-interval (`global_p_interval`) runs from the share of curves whose
#'   smallest rank is below the observed one's to the share whose smallest
#'   rank is at most it. The band spans, at each radius, the curves whose own
#'   p-value (each taken as if it were the observed one) exceeds `1 - level`.
#'
#' With `nsim + 1 < 1 / (1 - level)` no global test can reject at `level`;
#' the warning above says so too.
#'
#' @section Many label pairs:
#' Each own and neighbour label pair gets its own global test, so with `L`
#' labels there are `L^2` tests, and under the null some pair is often below
#' 0.05 by chance. `global_p_adjusted` holds the global p-values adjusted
#' over the pairs (of each image) by [stats::p.adjust()] with `p_adjust`
#' (`"BH"` by default). `joint_p` is one test of all pairs and radii
#' together: its score is the largest studentised score `D` (as above, over
#' `r_range`) over all pairs, computed for the observed labels and for each
#' relabelling alike, whatever `global` is.
#'
#' @section Pooled over images:
#' With `image` and `pool = TRUE`, the statistic is pooled over the images:
#' for each own label `a`, neighbour label `b` and radius, the mean over the
#' images of each image's statistic, weighted by the image's points of label
#' `a` inside its window (with memberships, its points); images without
#' points of `a` (or where the statistic is `NA`) drop out. Relabelling `k`
#' of the pool combines relabelling `k` of every image, each image relabelled
#' within itself, with the same weights (the label counts of an image are the
#' same in every relabelling), and the pooled statistic's null means,
#' p-values, envelopes and global tests follow from these as for one
#' pattern. The result's arrays then have no image dimension; `per_image`
#' holds each image's own `observed`, `null_mean`, `null_sd`, `z`,
#' `p_value`, `global_p` and `joint_p`, and `n` the weights.
#'
#' @section Per-point p-values:
#' With `per_point = TRUE`, every point, neighbour label and bin gets the
#' p-value of the point's own value against its values under the same
#' relabellings, by the same rule. It says how unusual the neighbourhood of
#' that one point is under random labelling of the others. These p-values
#' are not corrected for testing many points, labels and radii at once.
#' They are also discrete: a point's value is a count of a few neighbours
#' at small radii, many relabellings tie with it, ties count as at least as
#' extreme, and so under the null far fewer than 5% of the p-values fall
#' below 0.05 (between 0.6% and 3.5% on real patterns, labels permuted),
#' and none below `1 / (nsim + 1)`. Adjust them
#' with [stats::p.adjust()] (for instance `method = "BH"` over the points of
#' one label and radius) before reading a point as significant; bear in
#' mind that with BH every point at the floor `1 / (nsim + 1)` (or `2 /
#' (nsim + 1)` two-sided) is rejected or none is, so the number of points
#' called is often the number at the floor and moves with the seed and with
#' `nsim`. Neighbouring points share their neighbours, so their p-values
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
#' @param file With `per_point = TRUE`, `NULL` for the per-point arrays in
#'   memory, or a path where nothing is yet: `point_p` and `point_side` are
#'   then written there, each image's into HDF5 files of its own by
#'   whoever runs the image, and they are `DelayedArray`s over those files,
#'   with the same dimensions, dimnames and point order;
#'   [read_local_curves()] reopens the result. With at least as many
#'   images as workers, an image's blocks of 128 relabellings run one after
#'   another where the image runs, which sums their per-point counts (2
#'   bytes per value a block, held there) and writes the p-values and
#'   sides: only the statistics reach this session. With fewer images the
#'   blocks are spread over the workers and their counts summed here, an
#'   image at a time. Needs HDF5Array and rhdf5.
#' @param pairs The own and neighbour label pairs to test, all by default:
#'   as for [cross_curves()], two labels or a two-column table of pairs
#'   (names or indices). The arrays then span the pairs' labels (own labels
#'   of the pairs x their neighbour labels), `NA` for a combination not
#'   asked for, and the global tests, their adjustment (`adjusted_pairs`),
#'   the joint test, `point_p`, `point_side` and the kept `null` cover the
#'   asked pairs alone; their values are those of the run over all pairs
#'   with the same seed, bit for bit. Only the asked pairs' work is done:
#'   under relabelling any point of a stratum may carry any label of it, so
#'   its neighbours are searched, but each relabelling passes over the
#'   points whose label there is the own label of no asked pair, and over
#'   neighbours whose label there it is not paired with (per point, only
#'   the labels paired with the point's own are compared). A point whose
#'   stratum (with `fixed`, its own fixed label) carries no own label of an
#'   asked pair is searched for no neighbours, and one whose stratum
#'   carries no neighbour label of one is nobody's neighbour.
#' @param alternative `"two.sided"`, `"greater"` (more of the neighbour
#'   label around the own label than under random labelling) or `"less"`.
#' @param level Confidence level of the envelopes, a number in (0, 1).
#' @param keep_permutations If `TRUE`, the result keeps the permutations
#'   and each relabelling's statistic. The permutations are an integer
#'   matrix with one row per point (named by the point ids, where the
#'   points have them) and one column per relabelling, column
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
#' @param global The global test over the radii: `"studentised"`,
#'   `"dclf"`, `"mad"` or `"rank"` (see "Global tests").
#' @param r_range `NULL` (all radii), or the smallest and largest radius the
#'   global tests and the global envelope cover.
#' @param p_adjust The [stats::p.adjust()] method that adjusts the global
#'   p-values over the label pairs, `"BH"` by default.
#' @param pool With `image`, `TRUE` pools the statistic over the images (see
#'   "Pooled over images").
#' @return A `"relabel_test"` object, a list of
#'   * `observed`, `null_mean`, `null_sd`, `z` (`(observed - null_mean) /
#'     null_sd`), `p_value`, `lower` and `upper` (the pointwise envelope),
#'     `global_lower` and `global_upper` (the global envelope): arrays of
#'     own labels x neighbour labels x radii, with images first (images x
#'     own labels x neighbour labels x radii) when there are images, named
#'     as `summary()` of the local curves names them;
#'   * `global_p`, the global p-value per own and neighbour label (and
#'     image), `global_p_adjusted`, the same adjusted over the pairs,
#'     `global_statistic`, the observed score, and for the rank test
#'     `global_p_interval` (own x neighbour labels (x images) x lower and
#'     upper bound); in an image without a point of a neighbour label, every
#'     array is `NA` towards that label, as in `summary()` of the curves;
#'   * `joint_p`, the joint p-value over all pairs (per image: a named
#'     vector);
#'   * with `pool = TRUE`, `per_image` (see "Pooled over images");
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
#'     `alternative`, `level`, `global`, `r_range` (the smallest and
#'     largest radius covered), `p_adjust`, `adjusted_pairs` (the number of
#'     pairs adjusted over, in each image), `pooled`, `pointwise_range`
#'     (whether the pointwise band is the range for want of relabellings),
#'     `fixed`, `strata` (whether there were
#'     strata), `exact` (per image, whether the mean values came from whole
#'     counts), the points' `x`, `y`, `own_label` and `image`, `window`,
#'     `area`, `label_rate`, `edge_correction`, `n_segments`, `n_outside`,
#'     and `intensity`, whether the neighbours counted over their label's
#'     intensity.
#' @seealso [local_curves()], [relabel_test_methods] for printing, plotting
#'   and the long data frame; [relabel_test_spatstat] for spatstat's fv and
#'   envelope objects of one pair; [stats::p.adjust()].
#' @references
#' Baddeley, A., Diggle, P. J., Hardegen, A., Lawrence, T., Milne, R. K. and
#' Nair, G. (2014). On tests of spatial pattern based on simulation
#' envelopes. Ecological Monographs 84, 477-489.
#'
#' Myllymäki, M., Mrkvička, T., Grabarnik, P., Seijo, H. and Hahn, U. (2017).
#' Global envelope tests for spatial processes. Journal of the Royal
#' Statistical Society B 79, 381-404.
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
#' # The extreme rank length test over radii 15 to 45, with its p-interval.
#' set.seed(1)
#' ranked <- relabel_test(tissue_cells, breaks = seq(0, 60, by = 15),
#'                        window = tissue_window, nsim = 99, global = "rank",
#'                        r_range = c(15, 45))
#' summary(ranked)[1:4, ]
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
                         coords = NULL, intensity = NULL,
                         global = c("studentised", "dclf", "mad", "rank"),
                         r_range = NULL, p_adjust = "BH", pool = FALSE,
                         file = NULL, pairs = NULL, r) {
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
                           level, keep_permutations,
                           if (missing(global)) "studentised" else global,
                           p_adjust, pool)
  params <- read_curve_params(
    pts, breaks = breaks, label_rate = label_rate,
    area = area, radii = radii, area_factor = area_factor,
    edge_correction = edge_correction, n_segments = n_segments,
    transform = transform, complete = TRUE, include_self = include_self)
  params <- intensity_rates(params, pts, label_rate)
  test$file <- check_result_file(file)
  if (!is.null(pairs) && pts$lab$members) {
    abort("'pairs' needs one label per point, not a membership matrix",
          arg = "pairs", kind = "conflict")
  }
  test$pairs <- pair_mask(read_pairs(pairs, pts$lab$names), pts$lab$n_labels)
  if (!is.null(test$pairs)) {
    carried <- relabel_labels(pts$lab)
    if (!any(test$pairs[carried, carried])) {
      abort("'pairs' asks only for pairs with a label no point carries (the ",
            "points' labels are ", short_list(pts$lab$names[carried]), ")",
            arg = "pairs")
    }
  }
  if (!is.null(test$file) && !test$per_point) {
    abort("'file' takes the per-point p-values: give per_point = TRUE too",
          arg = "file", kind = "conflict")
  }
  pts <- finish_curve_points(pts, params, window)
  test$stratum <- read_strata(pts, test$fixed_point, !is.null(fixed))
  test$r_use <- read_r_range(r_range, params$radii)
  test$pointwise_range <- small_nsim(test)
  check_relabel_size(pts, params, test)
  out <- relabel_points(pts, params, test)
  warn_small_nsim(test)
  out
}

#' The radii the global tests cover
#' @return A logical vector, one per radius.
#' @noRd
read_r_range <- function(r_range, radii) {
  if (is.null(r_range)) return(rep(TRUE, length(radii)))
  if (!is.numeric(r_range) || length(r_range) != 2L || anyNA(r_range) ||
      r_range[1] > r_range[2]) {
    given <- if (is.numeric(r_range) && length(r_range) == 2L)
      paste(format(r_range, digits = 15, trim = TRUE), collapse = ", ") else describe(r_range)
    abort("'r_range' must be two radii, the smaller first, not ", given,
          arg = "r_range", kind = "type")
  }
  use <- radii >= r_range[1] & radii <= r_range[2]
  if (!any(use)) {
    abort("'r_range' (", r_range[1], " to ", r_range[2], ") holds none of the ",
          "radii (", short_list(radius_names(radii)), ")", arg = "r_range")
  }
  use
}

#' Whether nsim is too small for the level: the pointwise band is then the
#' range of the relabellings, wider than the level asks
#' @noRd
small_nsim <- function(test) {
  alpha <- 1 - test$level
  pointwise <- if (test$alternative == "two.sided") alpha / 2 else alpha
  floor(pointwise * (test$nsim + 1) + 1e-9) < 1
}

# The warning that says so, naming the smallest nsim that reaches the
# level, and whether the global tests can reject at all.
warn_small_nsim <- function(test) {
  alpha <- 1 - test$level
  pointwise <- if (test$alternative == "two.sided") alpha / 2 else alpha
  if (test$pointwise_range) {
    sides <- if (test$alternative == "two.sided") 2 else 1
    warn("with nsim = ", test$nsim, " the pointwise envelope is the range of ",
         "the relabellings and covers ", signif(1 - sides / (test$nsim + 1), 3),
         ", not the level ", test$level, "; nsim = ", smallest_nsim(pointwise),
         " is the smallest that reaches it",
         if (floor(alpha * (test$nsim + 1) + 1e-9) < 1)
           paste0(", and the global tests need nsim = ", smallest_nsim(alpha),
                  " to reject at all"),
         arg = "nsim", kind = "nsim")
  }
}

#' The test's own arguments, checked against the points
#'
#' @return A list: `nsim`, `per_point`, `alternative`, `level`,
#'   `keep_permutations`, `fixed` (label names), `fixed_point` (logical, one
#'   per point) and `strata` (whether strata were given).
#' @noRd
read_test_params <- function(pts, nsim, fixed, per_point, alternative, level,
                             keep_permutations, global, p_adjust, pool) {
  nsim <- check_whole_number(nsim, "nsim", 1, 1e7)
  alternative <- check_choice(alternative, "alternative",
                              c("two.sided", "greater", "less"))
  level <- check_number(level, "level")
  if (!(level > 0 && level < 1)) {
    abort("'level' must lie strictly between 0 and 1, not ", describe(level),
          arg = "level")
  }
  global <- check_choice(global, "global", c("studentised", "dclf", "mad", "rank"))
  p_adjust <- check_choice(p_adjust, "p_adjust", stats::p.adjust.methods)
  pool <- check_flag(pool, "pool")
  if (pool && is.null(pts$image)) {
    abort("'pool' pools the images of a cohort: give 'image' too", arg = "pool",
          kind = "conflict")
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
       fixed = fixed, fixed_point = fixed_point, strata = !is.null(pts$strata),
       global = global, p_adjust = p_adjust, pool = pool)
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
