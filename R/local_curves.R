#' Local neighbourhood curves of a labelled point pattern
#'
#' For every point, every label and every distance bin, compares how much
#' weight of that label lies within the bin's outer edge around the point
#' (observed, cumulative over the bins) with what a uniform spread predicts
#' (expected): the label's rate times the area of the disc of the bin's
#' radius, times a per-point, per-bin factor (the edge correction).
#'
#' A pair of points counts when its distance is at most the last edge, in the
#' first bin `k` whose upper edge `breaks[k + 1]` the distance does not
#' exceed. The first edge is never read: every distance up to `breaks[2]`
#' falls into the first bin.
#'
#' @section Reading the values:
#' `transform` says how observed and expected are compared:
#' * `"sqrt_difference"` (the default), `sqrt(observed) - sqrt(expected)`:
#'   on the square-root scale, a label-scaled L(r) - r. Positive values mean
#'   more neighbours of that label than a uniform spread at its rate would
#'   give. Under complete spatial randomness the mean is slightly negative,
#'   since the square root of a count is on average below the root of its
#'   mean;
#' * `"standardised"`, `(observed - expected) / sqrt(expected)`;
#' * `"L_minus_r"`, the local L function minus the radius,
#'   `sqrt(observed / (rate * factor * pi)) - r`, in distance units;
#' * `"count"`, the observed (weighted) count itself.
#'
#' With `complete = TRUE` (the default) every point, label and bin gets a
#' value: an observed 0 is a real count of nothing, and the factor applies
#' to every entry. `NA` then only marks a value the formula cannot give,
#' such as the standardised difference where the expected value is 0.
#'
#' With `complete = FALSE` the values are those of the first, sparse
#' routines: `NA` wherever nothing was computed (points, labels and bins
#' that took part in no counted pair) and where the formula gives `NaN`, and
#' where a point's sum for a label and bin received nothing, the factor is 1
#' whatever `area_factor` says there. Only the `"sqrt_difference"` and
#' `"standardised"` transforms are available there.
#'
#' @param x,y The points: finite coordinate vectors, one value per point; or,
#'   with `y` left out, `x` holding them: a marked spatstat.geom `ppp` (its
#'   marks give the labels and its window the `window`), sf `POINT` data
#'   (`sf` or `sfc`, in planar coordinates), or a data frame with columns `x`
#'   and `y` (or those `coords` names). Then, as in spatstat, the next
#'   positional argument is `breaks`: `local_curves(X, breaks)`. A cohort
#'   may also come in the containers it is kept in:
#'   * a Bioconductor `SingleCellExperiment` (or a class extending it):
#'     `labels`, `image`, `weights`, ... name columns of its `colData`, the
#'     coordinates are its `colData` columns `x` and `y` (or those `coords`
#'     names), and its column names are the point ids. A
#'     `SpatialExperiment`'s `spatialCoords()` are read when `coords` is
#'     left out, only where that package is installed; it is not among the
#'     packages the tests run with, so that path is untested;
#'   * an S4Vectors `DataFrame`, as a data frame;
#'   * a named list of `ppp` (or a `solist`), one pattern per image named by
#'     its id, or a spatstat `hyperframe` with one column of `ppp`, one row
#'     per image named by its row names, its other columns image data: the
#'     marks are the labels and the patterns' windows the windows by image,
#'     and `image` is left out.
#'
#'   Row names of a data frame (unless the automatic 1..n) are the point
#'   ids, which name the first dimension of every per-point result.
#'   Columns constant within each image (patient, condition) and a
#'   hyperframe's columns become the result's image table, [images()].
#' @param labels The labels of the points, one of
#'   * a factor, or character (read as a factor);
#'   * whole numbers `1..n_labels`;
#'   * a numeric membership matrix with one row per point and one column per
#'     label, whose entries are finite, non-negative membership weights
#'     (zero: no membership), so a point can belong to several labels or to
#'     none; non-zero entries within `[1e-50, 1e50]`, as for `weights`;
#'   * when `x` is a `ppp`, sf object or data frame, the name of its column
#'     holding the labels (`labels = "type"`). Left out, the labels are its
#'     only other column (for a `ppp`, its marks).
#' @param breaks Distance bin edges: finite, non-negative and strictly
#'   increasing, at least two; the last one is the largest distance counted.
#'   The first edge is never read (a warning says so when it is not 0).
#' @section Inhomogeneous expectations:
#' With `intensity`, a neighbour `j` of label `b` adds `weights[j] /
#' intensity[j, b]` (with memberships, `membership * weight / intensity` for
#' each of its labels) instead of `weights[j]`, and the rate of every label
#' in the expected value is 1, so the expected value is the disc area
#' `pi * r^2` times the edge-correction factor: under an inhomogeneous
#' Poisson pattern of that intensity, the expectation holds. With
#' `transform = "count"` and no edge correction, the value of a point `i`
#' of label `a` for label `b` is `sum(1 / intensity[j, b])` over its
#' neighbours `j` of label `b`, which is
#' [spatstat.explore::localKcross.inhom()] (`correction = "none"`, with the
#' same intensities) times `intensity[i, a] * area / n_a`, where `n_a` is
#' the number of points of label `a`: spatstat scales each point's sum by
#' the mean intensity of `a` over the point's own. Only the intensities a
#' value divides by must be positive (each point's own label, or the labels
#' of its memberships); rows of points outside the window may be `NA`.
#'
#' @param n_labels Number of labels, at most 65536. Defaults to the number
#'   of levels of a factor, the number of columns of a matrix, otherwise the
#'   largest label. Labels beyond the factor's levels are named by number.
#' @param weights Per-point weights: what a point adds to the sums of its
#'   neighbours, finite and non-negative, one per point (or the name of a
#'   column of `x`). Defaults to 1 for every point. Non-zero weights must
#'   lie within `[1e-50, 1e50]` (the values depend on their scale): there,
#'   products of weights, memberships and intensities of two points stay
#'   finite and normal, so no sum over pairs overflows or loses precision.
#' @param label_rate Per-label rate of the expected value, one per label.
#'   Defaults to the label totals divided by `area`: the label counts, or
#'   with `weights` the sums of the weights of each label (for a membership
#'   matrix, the column sums of membership times weight).
#' @param area Area of the observation window, for the default `label_rate`.
#'   Defaults to the area of `window`.
#' @param radii Radius of each bin in the expected value, one finite,
#'   non-negative number per bin. Defaults to the upper bin edges
#'   `breaks[-1]`.
#' @param area_factor Per-point, per-bin factor of the expected value: `NULL`
#'   (1 everywhere), one number, or a matrix with one row per point and one
#'   column per bin, finite and non-negative. Leave it `NULL` when
#'   `edge_correction` is `TRUE`.
#' @param window Observation window, in any form [disc_window_area()]
#'   accepts; defaults to the window of `x` when `x` is a `ppp`. Gives the
#'   default `area` and the edge correction. Points outside it (or in a
#'   hole) are left out of the pattern: their values are `NA`, they count
#'   for no other point and not in the rates, and one warning says how many
#'   there are; an image none of whose points lies inside its window is
#'   refused (a window in other units, most likely). With `image`, either
#'   one window for every image or a list of windows named by image id
#'   (such as a spatstat `tess` or its `tiles()`).
#' @param edge_correction If `TRUE` (the default when there is a window), the
#'   factor of point `l` and bin `m` is the share of its disc polygon of
#'   radius `radii[m]` (with `n_segments` vertices) that lies inside
#'   `window`, from [disc_window_share()], so that the expected value counts
#'   only the part of the disc inside the window. A bin of radius 0 keeps the
#'   factor 1.
#' @param n_segments Number of vertices of the disc polygon of the edge
#'   correction, a whole number from 3 to 65536.
#' @param transform How observed and expected values are compared: one of
#'   `"sqrt_difference"`, `"standardised"`, `"L_minus_r"` and `"count"`; see
#'   "Reading the values".
#' @param complete `TRUE` for a value at every point, label and bin; `FALSE`
#'   for the sparse values of the first routines (see "Reading the values").
#' @param include_self If `TRUE`, every point also counts itself, in the
#'   first bin.
#' @param image For a cohort of images: the image id of every point (or the
#'   name of a column of `x`). Each image is then its own pattern, with its
#'   own label rates, area and window.
#' @param coords For a data frame `x`, the names of its two coordinate
#'   columns, e.g. `c("X", "Y")`; by default `x` and `y`.
#' @param intensity For an inhomogeneous expectation: `NULL` (constant
#'   rates), or a numeric matrix with one row per point and one column per
#'   label (named by label, or in their order) of each label's intensity at
#'   each point, such as [intensity_at_points()] gives. See "Inhomogeneous
#'   expectations". Leave `label_rate` out then. Where a point has a label,
#'   its intensity must be positive and within `[1e-50, 1e50]` (rescale the
#'   coordinates otherwise: an intensity is per unit of area).
#' @param summary If `TRUE`, only the mean values: `summary()` of the curves,
#'   by image with `image` (each image summarised where the future plan runs
#'   it, so that only its means travel back; see "Cohorts"), by own label
#'   without.
#' @param neighbours The neighbour labels to compute: names (or indices) of
#'   labels, all by default. Every point is still a centre, but only the
#'   points of these labels are looked for as neighbours (points of other
#'   labels are passed over, so the work and the memory shrink with the
#'   share of points the labels hold) and only their values are made: the
#'   `value` array then has one label column for each, in the order of the
#'   labels, holding the same values, to the last bit, as the columns of a
#'   call with every label; the flags are those of that call too. With a
#'   membership matrix, a point is looked for when any of its memberships is
#'   of these labels. (Named `neighbours` because `labels` gives the points'
#'   own labels.)
#' @param file `NULL` for the values in memory, or a path where nothing is
#'   yet: the values are then written there (a directory of HDF5 files, one
#'   per image, each written where the image is computed) and `value` is a
#'   `DelayedArray` over them, with the same dimensions, dimnames and point
#'   order. Needs the Bioconductor packages HDF5Array and rhdf5. See
#'   "Cohorts" and [read_local_curves()].
#' @param sqrt_difference Deprecated: `TRUE` stands for
#'   `transform = "sqrt_difference"`, `FALSE` for `"standardised"`.
#' @param r Not an argument: refused, since R would otherwise take it for
#'   `radii` (a prefix), which changes the expected values but not the
#'   bins. The distances at which spatstat's `r` asks for cumulative values
#'   are the upper bin edges here, `breaks = c(0, r)`.
#' @return A `"local_curves"` object: a list of
#'   * `value`: an array of points x labels x bins of curve values, with
#'     dimnames: the point ids (names of `x`, row names of a data frame,
#'     column names of a `SingleCellExperiment`), the label names (factor levels, matrix
#'     column names, numbers otherwise) and the bin radii `r` as names (as
#'     many digits as tell them apart, no padding);
#'   * `point_used`, `bin_used`, `label_used`: logical vectors telling which
#'     points, bins and labels took part in at least one counted pair (or
#'     self term);
#'   * and what is needed to read them: the radii `r`, the `breaks`, the
#'     `transform`, `complete`, each point's `own_label` (`NULL` for a
#'     membership matrix), the point coordinates `x` and `y`, each point's
#'     `image` (`NULL` without `image`), `edge_correction` (`"share"` or
#'     `"none"`) and `n_segments`, the `area` and the `label_rate` used (per
#'     image: a vector named by image id, a matrix of images x labels), the
#'     number of points outside their window `n_outside`, the `window`
#'     (a list of rings, or per image a list of those), `intensity`,
#'     whether the neighbours counted over their label's intensity, with
#'     images `images`, the image table ([images()]), and `columns`: with
#'     `neighbours`, the index of each value column's label among all labels
#'     (`NULL` otherwise).
#'
#'   The flags were called `cell`, `bin` and `type` before; those names
#'   still work, with a warning.
#'
#'   With `summary = TRUE`, a `"summary.local_curves"` object instead (see
#'   [local_curves_methods]): `summary(curves, by = "image")` with `image`,
#'   `summary(curves)` without, the same to the last bit.
#' @section Cohorts:
#' With `image`, each image is computed where [future::plan()] runs it: in
#' this session under the default sequential plan, each image's values
#' written straight into the result; on the workers of any other plan,
#' one image at a time per worker. Without `file`, every per-point value
#' then has to come back: 100 images of 1e5 points with 5 labels and 20
#' bins are 8 GB. Workers on this machine write each image's block to a
#' file of its own in a directory under [tempdir()] (removed at the end,
#' also after an error or an interrupt), which this session reads straight
#' into the image's rows of the result; workers elsewhere send it through
#' future's connection, to be unpacked and copied. Either way this one
#' session takes in every block, one after another: that part does not get
#' faster with more workers, so past a few workers it is what such a call
#' costs, and the result must fit in this session's memory.
#'
#' With `file`, each worker writes its image's block straight to its own
#' HDF5 file and only the flags and rates come back, so the call scales
#' with the workers, and the result may be larger than memory: `value` is
#' a `DelayedArray` over the files, which every method of the result reads
#' in blocks (see [local_curves_methods]), and [read_local_curves()]
#' reopens it in another session. Bioconductor's tools take such arrays as
#' they are (as an assay of a `SingleCellExperiment`, say).
#'
#' When the per-point values themselves are not needed, ask for what is
#' computed from them, and only that travels back: `summary = TRUE` for the
#' mean curves of each image and own label, [cross_curves()] for the pooled
#' K and L functions of each image, and [curve_regions()] (`by = "image"`)
#' to cluster the points of each image into regions. To look at the values
#' of one image at a time, call `local_curves()` on that image's points.
#' @seealso [disc_window_area()] and [disc_window_share()] for the areas
#'   behind the edge correction.
#' @export
#' @examples
#' set.seed(1)
#' n <- 400
#' cells <- data.frame(x = runif(n, 0, 100), y = runif(n, 0, 100),
#'                     type = factor(sample(c("tumour", "T cell"), n, TRUE)))
#' square <- list(x = c(0, 100, 100, 0), y = c(0, 0, 100, 100))
#' curves <- local_curves(cells$x, cells$y, cells$type,
#'                        breaks = seq(0, 20, by = 5), window = square)
#' dim(curves$value)
#' round(curves$value[1:3, , "20"], 2)
#'
#' # The same points as one data frame, counted plainly.
#' counts <- local_curves(cells, labels = "type", breaks = seq(0, 20, by = 5),
#'                        area = 100^2, transform = "count")
#' counts$value[1:3, , "20"]
#'
#' # Memberships: every point half "T cell", and tumour cells fully "tumour".
#' member <- cbind(tumour = as.numeric(cells$type == "tumour"), "T cell" = 0.5)
#' weighted <- local_curves(cells$x, cells$y, member, breaks = seq(0, 20, by = 5),
#'                          area = 100^2)
#' round(weighted$value[1:3, , "20"], 2)
local_curves <- function(x, y, labels, breaks, n_labels = NULL, weights = NULL,
                         label_rate = NULL, area = NULL, radii = NULL,
                         area_factor = NULL, window = NULL,
                         edge_correction = !is.null(window), n_segments = 128L,
                         transform = c("sqrt_difference", "standardised",
                                       "L_minus_r", "count"),
                         complete = TRUE, include_self = FALSE, image = NULL,
                         coords = NULL, intensity = NULL, summary = FALSE,
                         neighbours = NULL, file = NULL, sqrt_difference, r) {
  if (!missing(r)) refuse_r()
  if (missing(x)) abort_missing("x", "the points")
  given <- read_call_points(x, if (!missing(y)) y, if (!missing(labels)) labels,
                           if (!missing(breaks)) breaks, "breaks", weights,
                           image, coords, n_labels)
  pts <- given$pts
  breaks <- given$second
  pts$intensity <- read_intensity(intensity, pts)
  if (is.null(window)) window <- pts$window
  transform <- curve_transform(transform, missing(transform), sqrt_difference)
  if (is.null(breaks)) abort("'breaks' is missing", arg = "breaks", kind = "missing")
  params <- read_curve_params(
    pts, breaks = breaks, label_rate = label_rate,
    area = area, radii = radii, area_factor = area_factor,
    edge_correction = edge_correction, n_segments = n_segments,
    transform = transform, complete = complete, include_self = include_self)
  params <- intensity_rates(params, pts, label_rate)
  params$columns <- read_neighbours(neighbours, pts$lab)
  summary <- check_flag(summary, "summary")
  file <- check_result_file(file)
  if (summary && !is.null(file)) {
    abort("summary = TRUE returns the means, with nothing to write to 'file'",
          arg = "file", kind = "conflict")
  }
  pts <- finish_curve_points(pts, params, window)
  check_curve_size(pts, params, summary, file)
  if (summary) return(curve_means_of_points(pts, params))
  curves_of_points(pts, params, file)
}

# A spatstat user's r = would be matched to radii by its prefix.
refuse_r <- function() {
  abort("'r' is not an argument here: the distances at which the ",
        "cumulative values are wanted are the upper edges of 'breaks' ",
        "(give breaks = c(0, r)); 'radii' is the radius of each bin in the ",
        "expected value, the upper edges by default", arg = "r",
        kind = "conflict")
}

# The transform, taking the deprecated sqrt_difference flag into account.
curve_transform <- function(transform, default, sqrt_difference) {
  if (!missing(sqrt_difference)) {
    if (!default) {
      abort("give 'transform' or the deprecated 'sqrt_difference', not both",
            arg = "sqrt_difference", kind = "conflict")
    }
    warn("'sqrt_difference' is deprecated: use transform = ",
         "\"sqrt_difference\" or \"standardised\"", arg = "sqrt_difference",
         kind = "deprecated")
    flag <- check_flag(sqrt_difference, "sqrt_difference")
    return(if (flag) "sqrt_difference" else "standardised")
  }
  if (default) return("sqrt_difference")
  check_choice(transform, "transform",
               c("sqrt_difference", "standardised", "L_minus_r", "count"))
}

# The label columns of the values: every label, or the neighbour labels
# asked for, in the labels' order.
read_neighbours <- function(neighbours, lab) {
  if (is.null(neighbours)) return(NULL)
  at <- match_label_choice(neighbours, lab$names, "neighbours")
  sort(unique(at))
}

# Indices of labels given by name or number, refused under `arg` otherwise.
match_label_choice <- function(chosen, names, arg) {
  if (is.factor(chosen)) chosen <- as.character(chosen)
  ok <- (is.character(chosen) || is_number(chosen)) && length(chosen) > 0 &&
    !anyNA(chosen)
  at <- if (!ok) NA else if (is.character(chosen)) match(chosen, names) else chosen
  bad <- is.na(at) | at < 1 | at > length(names) | at != trunc(at)
  if (!ok || any(bad)) {
    abort("'", arg, "' must name labels (", short_list(names),
          ") or give their indices, not ",
          if (ok) short_list(chosen[bad]) else describe(chosen), arg = arg)
  }
  as.integer(at)
}

# The label columns of a computation, and their names.
curve_columns <- function(params, lab) {
  if (is.null(params$columns)) seq_len(lab$n_labels) else params$columns
}
