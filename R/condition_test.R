#' Does colocalisation differ between conditions?
#'
#' Study-level tests of every label pair and radius at once, with subjects
#' (patients) as the unit of replication: do T cells sit closer to tumour
#' cells in responders than in non-responders, when each patient gave
#' several images? Images of one patient resemble each other, so a test
#' that takes images as independent replicates finds differences that are
#' not there; here the subject is in the model (`"mixed"`) or is what the
#' permutations move (`"permutation"`).
#'
#' @section The per-image values:
#' Each image gives one value per own label `a`, neighbour label `b` and
#' radius:
#' * from [relabel_test()] with `image`, the observed mean minus its mean
#'   under random labelling (`observed - null_mean`). Density that varies
#'   within an image, or differs between images, moves the observed mean
#'   and the random-labelling mean alike, so it does not by itself create a
#'   difference between conditions: what is compared is the arrangement of
#'   the labels given the cells' positions.
#' * from [cross_curves()] with `image`, the image's cross K function, or
#'   its L or L - r (`what`);
#' * from [local_curves()] with `summary = TRUE` and `image` (or its
#'   `summary(by = "image")`, or the per-point curves of a cohort, which are
#'   summarised so), the mean local curve of the own label's cells.
#'
#' The weight of an image in a pair is its number of own-label cells (with
#' point weights, their sum; `weight` in `as.data.frame(what = "images")`):
#' a mean over more cells is less noisy. An image where label `a` or `b` has no cells gives `NA` for
#' that pair and is left out of its fit; `n_images` and `n_subjects` say how
#' many remained.
#'
#' @section Methods:
#' * `"mixed"`: per pair and radius, `lme4::lmer(value ~ condition +
#'   covariates + (1 | subject), weights = weight, REML = TRUE)`, with
#'   p-values from t tests on Satterthwaite's degrees of freedom as lmerTest
#'   defines them (with two levels computed here from the fit's own
#'   matrices with exact derivatives, which is faster than lmerTest's
#'   numerical ones and agrees with them to about 1e-9, singular fits
#'   included; with more levels by
#'   lmerTest). Where no subject has two images among those with a value
#'   (or without `subject`), the same model without the random effect,
#'   [stats::lm()]. Fits that warn (a singular fit, say) are kept and
#'   counted in `print()`. The estimates are the condition coefficients: each
#'   level minus the reference (first) level. With more than two levels,
#'   the joint test is the F test of the condition term (lmerTest's
#'   `anova()`; for `lm`, the F test against the model without it).
#' * `"permutation"`: a Welch-type statistic on subject means. Each
#'   subject's value is the weighted mean of its images' values (weights as
#'   above); the estimate is the difference of the mean of the subjects'
#'   values of each level and of the reference level, over the standard
#'   error `sqrt(v1 / n1 + v2 / n2)` of each level's own variance (Welch's
#'   t). In a paired design, where every subject has images of every level,
#'   it is the paired t of the subjects' differences between their levels'
#'   means. The condition is re-drawn among whole subjects: all images of a
#'   subject move together, and the number of subjects of each level is
#'   kept; in a paired design the levels are swapped within each subject.
#'   With covariates, the image values are first replaced by their
#'   residuals from a weighted least-squares fit on the covariates (with an
#'   intercept, pooled over the conditions), so the statistic is about what
#'   the covariates do not explain. The joint test of more than two levels
#'   takes the sum over all pairs of levels of the squared t.
#' * `"studentised"`: Hahn's (2012) studentised permutation test of the
#'   curves over all radii, as spatstat's `studpermu.test()` computes it:
#'   the sum over pairs of levels of the trapezoidal integral over `r` of
#'   `(m_i(r) - m_j(r))^2 / (s_i^2(r) / n_i + s_j^2(r) / n_j)`, with the
#'   levels' means and variances of the units' curves. The units are the
#'   images, or, with `subject`, the subjects' mean curves (their images'
#'   curves averaged without weights). Not for paired designs or
#'   covariates. Its per-radius rows give the integrand's Welch t.
#'
#' @section p-values:
#' For `"permutation"` and `"studentised"`, and for the test over all radii
#' of every method, the observed statistic is scored among `nperm` random
#' assignments of the condition (from R's generator: [set.seed()] makes it
#' reproducible, and no future plan changes it): `p = (1 + #{k : T_k >=
#' T}) / (nperm + 1)`, ties counted as at least as extreme (spatstat's
#' `studpermu.test()` counts only greater values). When there are at most
#' `nperm` distinct assignments (of levels to subjects with the levels'
#' sizes kept, or of level orders within subjects in a paired design), all
#' of them are enumerated and `p` is the share of them, the observed one
#' included, at least as extreme: exact, and never 0. The smallest
#' possible p-value is thus `1 / (nperm + 1)`, or one over the number of
#' assignments; with few subjects no test can reach small p-values.
#' Two-sided throughout (`|t|`, or the joint statistic).
#'
#' The test over all radii of each pair (`as.data.frame(what = "pairs")`)
#' is the largest `|t|` over the radii (the largest joint statistic for
#' more than two levels) of the permutation statistic, by the same
#' assignments; for `"studentised"` it is Hahn's statistic. It controls the
#' error over all radii of a pair at once.
#'
#' Many pairs and radii mean many tests: `q_value` is the `p_adjust`
#' adjustment ([stats::p.adjust()], Benjamini-Hochberg by default) of the
#' p-values across label pairs, separately at each radius (and contrast),
#' and across pairs for the test over all radii. A pair with a large `q`
#' is not shown to be the same in the conditions; a difference in a
#' random-labelling value says how the labels are arranged, not why.
#'
#' @param x A cohort result with images: of [relabel_test()],
#'   [cross_curves()] or [local_curves()] (`summary = TRUE`); or the
#'   labelled points themselves, in any form [relabel_test()] takes, for
#'   the points form.
#' @param design A data frame with one row per image: the image id (column
#'   `image`, or the one `image` names), the condition, the subject and any
#'   covariates; or a spatstat hyperframe of the images (its row names the
#'   ids). Missing: the image table the result carries (`x$images`)
#'   or, for the points form, columns of the points.
#' @param condition The column of the condition (a factor, whose first
#'   level is the reference; otherwise the sorted values).
#' @param subject `NULL` (every image its own subject) or the column of the
#'   subject (patient) ids.
#' @param covariates `NULL` or names of columns of image-level covariates.
#' @param method `"mixed"`, `"permutation"` or `"studentised"`; see
#'   "Methods".
#' @param nperm Number of random assignments of the permutation tests, a
#'   whole number from 1.
#' @param image The design's column of image ids; in the points form, the
#'   image of every point (a column name or one id per point).
#' @param p_adjust Method of [stats::p.adjust()] for the q-values.
#' @param ... Not used by the result form. For the points form,
#'   `breaks` (or second) and the arguments of [relabel_test()] (`labels`,
#'   `window`, `nsim`, ...).
#' @return A `"condition_test"` object; see [condition_test_methods]. Its
#'   `tests`, `pairs` and `images` are the data frames `as.data.frame()`
#'   gives.
#' @references Hahn, U. (2012). A studentized permutation test for the
#'   comparison of spatial point patterns. Journal of the American
#'   Statistical Association 107, 754-764.
#' @seealso [relabel_test()], [condition_test_methods], `vignette("tarnWeave")`
#' @export
#' @examples
#' # A simulated cohort: 12 patients in two conditions, 3 images each.
#' head(cohort_cells)
#' set.seed(1)
#' test <- relabel_test(cohort_cells, breaks = c(0, 20, 40), labels = "type",
#'                      image = "image", window = cohort_window, nsim = 19)
#' ct <- condition_test(test, cohort_design, subject = "patient",
#'                      method = "permutation", nperm = 199)
#' ct
#' head(as.data.frame(ct))
#' plot(ct)
#' plot(ct, pair = c("tumour", "T cell"))
condition_test <- function(x, ...) {
  if (missing(x)) abort_missing("x", "a cohort result or the points")
  UseMethod("condition_test")
}

#' @rdname condition_test
#' @export
condition_test.relabel_test <- function(x, design, condition = "condition",
                                        subject = NULL, covariates = NULL,
                                        method = c("mixed", "permutation",
                                                   "studentised"),
                                        nperm = 999, image = "image",
                                        p_adjust = "BH", ...) {
  condition_test_result(x, if (!missing(design)) design, condition, subject,
                        covariates, if (missing(method)) "mixed" else method,
                        nperm, image, p_adjust, ...)
}

#' @rdname condition_test
#' @param what For [cross_curves()]: which function of each image to
#'   compare, `"K"`, `"L"` (`sqrt(K / pi)`) or `"L_minus_r"`.
#' @export
condition_test.cross_curves <- function(x, design, condition = "condition",
                                        subject = NULL, covariates = NULL,
                                        method = c("mixed", "permutation",
                                                   "studentised"),
                                        nperm = 999, image = "image",
                                        p_adjust = "BH",
                                        what = c("K", "L", "L_minus_r"), ...) {
  what <- if (missing(what)) "K" else check_choice(what, "what", c("K", "L", "L_minus_r"))
  if (what != "K") {
    x$K <- sqrt(pmax(x$K, 0) / pi)
    if (what == "L_minus_r") x$K <- x$K - rep(x$r, each = prod(dim(x$K)[1:3]))
    x$what <- what
  }
  condition_test_result(x, if (!missing(design)) design, condition, subject,
                        covariates, if (missing(method)) "mixed" else method,
                        nperm, image, p_adjust, ...)
}

# Per-image mean curves are read as a test's per-image values are.
#' @rdname condition_test
#' @export
condition_test.summary.local_curves <- condition_test.relabel_test

#' @rdname condition_test
#' @export
condition_test.local_curves <- function(x, design, ...) {
  # The per-point curves of a cohort compare through their per-image means.
  if (is.null(x$image)) no_images("local_curves(image = )")
  means <- summary(x, by = "image")
  if (missing(design)) condition_test(means, ...) else condition_test(means, design, ...)
}

#' @rdname condition_test
#' @param breaks Points form: the bin edges of [relabel_test()].
#' @export
condition_test.default <- function(x, breaks, design = NULL,
                                   condition = "condition", subject = NULL,
                                   covariates = NULL,
                                   method = c("mixed", "permutation",
                                              "studentised"),
                                   nperm = 999, image = "image",
                                   p_adjust = "BH", ...) {
  if (missing(breaks)) abort_missing("breaks", "the bin edges of relabel_test()")
  method <- if (missing(method)) "mixed" else method
  raw <- read_points(x, NULL, coords = list(...)$coords)
  # A container of one pattern per image says itself which image a point
  # is in; otherwise `image` does.
  image_ids <- if (is.null(raw$image)) per_point_column(image, raw$data, "image")
  if (is.null(design)) {
    design <- design_from_points(raw, image_ids, condition, subject, covariates)
  }
  # The relabellings' envelopes take no part here: a word about their
  # width at small nsim would only confuse.
  test <- withCallingHandlers(
    relabel_test(x, breaks = breaks, image = image_ids, ...),
    tarnWeave_warning_nsim = function(w) invokeRestart("muffleWarning"))
  condition_test_result(test, design, condition, subject, covariates, method,
                        nperm, "image", p_adjust)
}

#' The design of the points form from columns of the points
#'
#' @param raw The points as `read_points()` reads them.
#' @param ids The image of every point (`NULL` when `raw` holds them).
#' @return A data frame with one row per image (column `image`, then the
#'   named columns), from the container's image table or else from columns
#'   of the points that must be constant within each image.
#' @noRd
design_from_points <- function(raw, ids, condition, subject, covariates) {
  if (!is.null(raw$image)) ids <- raw$image
  if (is.null(ids)) {
    abort("the points form needs 'image': the image of every point",
          arg = "image", kind = "missing")
  }
  ids <- as.character(ids)
  check_image(ids, length(raw$x))
  wanted <- c(list(condition = condition), if (!is.null(subject)) list(subject = subject),
              if (length(covariates)) {
                as.list(stats::setNames(covariates, rep("covariates", length(covariates))))
              })
  first <- !duplicated(ids)
  design <- data.frame(image = ids[first], stringsAsFactors = FALSE)
  level <- raw$images
  data <- raw$data
  for (k in seq_along(wanted)) {
    name <- wanted[[k]]
    if (!is.character(name) || length(name) != 1L) {
      abort("'", names(wanted)[k], "' must name a column, not ", describe(name),
            arg = names(wanted)[k], kind = "type")
    }
    if (!is.null(level) && name %in% names(level)) {
      design[[name]] <- level[[name]][match(design$image, as.character(level$image))]
      next
    }
    if (is.null(data) || !name %in% names(data)) {
      abort("without 'design', '", names(wanted)[k], "' must name a column of ",
            "the points, not \"", name, "\"", arg = names(wanted)[k],
            kind = "missing")
    }
    v <- data[[name]]
    at_first <- v[first][match(ids, ids[first])]
    differs <- !(at_first == v | (is.na(at_first) & is.na(v)))
    differs[is.na(differs)] <- TRUE
    if (any(differs)) {
      abort("column \"", name, "\" ('", names(wanted)[k], "') must be ",
            "constant within each image; image \"", ids[which(differs)[1]],
            "\" has more than one value", arg = names(wanted)[k], kind = "value")
    }
    design[[name]] <- v[first]
  }
  design
}

condition_test_result <- function(x, design, condition, subject, covariates,
                                  method, nperm, image, p_adjust, ...) {
  extra <- list(...)
  if (length(extra)) {
    abort("unknown argument", if (length(extra) > 1) "s", " of condition_test(): ",
          short_list(names(extra) %||% rep("(unnamed)", length(extra))),
          arg = names(extra)[1], kind = "value")
  }
  vals <- condition_values(x)
  if (is.null(design)) {
    design <- vals$images
    image <- "image"
    if (is.null(design)) abort_missing("design", "a data frame with one row per image")
  }
  method <- check_choice(method, "method", c("mixed", "permutation", "studentised"))
  nperm <- check_whole_number(nperm, "nperm", 1, 1e7)
  if (!is.character(p_adjust) || length(p_adjust) != 1L ||
      !p_adjust %in% stats::p.adjust.methods) {
    abort("'p_adjust' must be one of ", short_list(stats::p.adjust.methods),
          ", not ", describe(p_adjust), arg = "p_adjust")
  }
  des <- read_design(design, vals$ids, image, condition, subject, covariates)
  if (method == "studentised" && (des$paired || length(des$covariates))) {
    abort("method = \"studentised\" compares independent groups without ",
          "covariates; use method = \"permutation\" for ",
          if (des$paired) "a paired design" else "covariates",
          arg = "method", kind = "conflict")
  }
  d <- dim(vals$value)
  n_pairs <- d[2] * d[3]
  n_radii <- d[4]
  y <- matrix(vals$value, d[1])
  w <- matrix(vals$weight[, rep(seq_len(d[2]), times = d[3] * d[4])], d[1])
  w[is.na(y)] <- 0
  n_levels <- length(des$levels)
  subj <- factor(des$table$subject, levels = unique(des$table$subject))
  counts <- list(n_images = as.integer(colSums(!is.na(y))),
                 n_subjects = as.integer(colSums(rowsum((!is.na(y)) * 1, subj) > 0)))

  perm_units <- permutation_units(y, w, des, subj, method)
  assign <- condition_assignments(perm_units$level, perm_units$n_units, n_levels, nperm)
  perm <- permutation_tests(perm_units$units, assign, n_levels, n_pairs, n_radii,
                            vals$r, if (method == "studentised") "integral" else "max")
  fits <- if (method == "mixed") mixed_tests(y, w, des) else perm_fits(perm, n_levels)
  out <- list(
    tests = test_table(vals, des, fits, counts, p_adjust),
    pairs = pair_table(vals, perm, counts, p_adjust, n_pairs, n_radii),
    images = condition_image_table(vals, des),
    method = method, nperm = nperm, n_assignments = assign$n_possible,
    enumerated = assign$enumerated, paired = des$paired, levels = des$levels,
    condition = des$condition, subject = des$subject, covariates = des$covariates,
    pair_names = vals$pair_names, r = vals$r, what = vals$what,
    p_adjust = p_adjust, n_notes = fits$n_notes %||% 0L,
    n_subjects = length(unique(des$table$subject)), n_images = d[1],
    models = if (method == "mixed") table(fits$model))
  class(out) <- "condition_test"
  out
}

#' The units the permutations move and their values
#'
#' @return A list: `units` (units x tests, or per level for a paired
#'   design), `level` (the unit's level code; `NULL` when paired),
#'   `n_units`.
#' @noRd
permutation_units <- function(y, w, des, subj, method) {
  level <- as.integer(des$table$condition)
  if (method == "studentised") {
    if (is.null(des$subject)) return(list(units = y, level = level, n_units = nrow(y)))
    known <- (!is.na(y)) * 1
    y0 <- y
    y0[is.na(y0)] <- 0
    units <- rowsum(y0, subj) / rowsum(known, subj)
    units[!is.finite(units)] <- NA
    return(list(units = units, level = level[match(levels(subj), subj)],
                n_units = nlevels(subj)))
  }
  if (length(des$covariates)) y <- covariate_residuals(y, w, des)
  wy <- w * y
  wy[is.na(wy)] <- 0
  if (des$paired) {
    units <- lapply(seq_along(des$levels), function(k) {
      at <- level == k
      m <- rowsum(wy[at, , drop = FALSE], subj[at]) / rowsum(w[at, , drop = FALSE], subj[at])
      m <- m[match(levels(subj), rownames(m)), , drop = FALSE]
      m[!is.finite(m)] <- NA
      m
    })
    return(list(units = units, level = NULL, n_units = nlevels(subj)))
  }
  units <- rowsum(wy, subj) / rowsum(w, subj)
  units[!is.finite(units)] <- NA
  list(units = units, level = level[match(levels(subj), subj)], n_units = nlevels(subj))
}

# Residuals of every test's image values from a weighted least-squares fit
# on the covariates (with an intercept), over the images with a value.
covariate_residuals <- function(y, w, des) {
  z <- stats::model.matrix(stats::reformulate(sprintf("`%s`", des$covariates)),
                           des$table)
  out <- y
  for (t in seq_len(ncol(y))) {
    keep <- !is.na(y[, t]) & w[, t] > 0
    if (sum(keep) <= ncol(z)) next
    fit <- stats::lm.wfit(z[keep, , drop = FALSE], y[keep, t], w[keep, t])
    out[keep, t] <- fit$residuals
  }
  out
}

# The per-test results of the permutation statistic in the form of the
# model fits.
perm_fits <- function(perm, n_levels) {
  k <- n_levels - 1L
  as_rows <- function(v) do.call(rbind, v)
  list(estimate = as_rows(perm$estimate), se = as_rows(perm$se),
       statistic = as_rows(perm$statistic), df = NULL,
       p_value = matrix(perm$contrast_p, k), joint = perm$joint,
       joint_p = perm$joint_p, n_notes = 0L)
}

# One row per pair x radius x contrast (and joint rows for more than two
# levels), the own label fastest as in the input's arrays.
test_table <- function(vals, des, fits, counts, p_adjust) {
  d <- dim(vals$value)
  names <- dimnames(vals$value)
  n_tests <- prod(d[-1])
  levels <- des$levels
  contrasts <- paste(levels[-1], "-", levels[1])
  base <- data.frame(own = rep(names[[2]], times = d[3] * d[4]),
                     nbr = rep(rep(names[[3]], each = d[2]), times = d[4]),
                     r = rep(vals$r, each = d[2] * d[3]), stringsAsFactors = FALSE)
  names(base)[1:2] <- vals$pair_names
  parts <- lapply(seq_along(contrasts), function(k) {
    out <- base
    out$contrast <- contrasts[k]
    out$estimate <- fits$estimate[k, ]
    out$std_error <- fits$se[k, ]
    out$statistic <- fits$statistic[k, ]
    if (!is.null(fits$df)) out$df <- fits$df[k, ]
    out$p_value <- fits$p_value[k, ]
    out
  })
  if (length(contrasts) > 1L) {
    joint <- base
    joint$contrast <- "joint"
    joint$estimate <- NA_real_
    joint$std_error <- NA_real_
    joint$statistic <- fits$joint
    if (!is.null(fits$df)) joint$df <- NA_real_
    joint$p_value <- fits$joint_p
    parts <- c(parts, list(joint))
  }
  out <- do.call(rbind, parts)
  # Across the label pairs, at each radius and contrast.
  group <- paste(out$r, out$contrast)
  out$q_value <- stats::ave(out$p_value, group,
                            FUN = function(p) stats::p.adjust(p, p_adjust))
  out$n_images <- rep(counts$n_images, length(parts))
  out$n_subjects <- rep(counts$n_subjects, length(parts))
  rownames(out) <- NULL
  out
}

pair_table <- function(vals, perm, counts, p_adjust, n_pairs, n_radii) {
  names <- dimnames(vals$value)
  d <- dim(vals$value)
  out <- data.frame(own = rep(names[[2]], times = d[3]),
                    nbr = rep(names[[3]], each = d[2]), stringsAsFactors = FALSE)
  names(out) <- vals$pair_names
  out$statistic <- perm$pair_statistic
  out$p_value <- perm$pair_p
  out$q_value <- stats::p.adjust(out$p_value, p_adjust)
  # The fewest images and subjects over the radii.
  out$n_images <- as.integer(apply(matrix(counts$n_images, n_pairs), 1, min))
  out$n_subjects <- as.integer(apply(matrix(counts$n_subjects, n_pairs), 1, min))
  out
}

utils::globalVariables("weight")
