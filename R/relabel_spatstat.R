# One label pair of a random labelling test for spatstat: an fv object of
# the observed and relabelled means with both bands, and an envelope built
# from the kept relabellings, which spatstat's plots and tests then take.

#' One label pair of a random labelling test for spatstat
#'
#' `x[own_label = , label = , image = ]` keeps some own labels, neighbour
#' labels and images of a [relabel_test()] result (the per-point p-values and
#' the permutations are left out; the joint and the adjusted p-values still
#' refer to all pairs). Of a result with one own label, one neighbour label and one image
#' (or none, or pooled), `as.fv()` gives a spatstat `fv` object with the
#' observed mean (`obs`), the relabellings' mean (`mmean`), the pointwise
#' envelope (`lo`, `hi`) and, where the global test has a band, the global
#' envelope (`glo`, `ghi`), and `as.envelope()` gives a spatstat `envelope`
#' object built from the relabellings' curves (the test needs
#' `keep_permutations = TRUE`), with the same pointwise envelope (the same
#' rank of the same relabellings) and the curves saved, so that
#' `plot.envelope()`, `dclf.test()` and `mad.test()` take it. The envelope
#' holds every radius: to test over the test's `r_range` as it did, give
#' spatstat's tests `rinterval = x$r_range`. Both need spatstat.explore. `as.envelope()` is this package's generic, since
#' spatstat.explore has none.
#'
#' @param x A `"relabel_test"` object.
#' @param own_label,label,image The own labels, neighbour labels and images
#'   to keep (names or indices), in the order given, each at most once; all
#'   by default.
#' @param ... Nothing: `as.envelope()` refuses other arguments rather than
#'   leave them unused.
#' @return `[`: a `"relabel_test"` object; `as.fv()`: an `fv` object;
#'   `as.envelope()`: an `envelope` object.
#' @name relabel_test_spatstat
#' @examples
#' if (requireNamespace("spatstat.explore", quietly = TRUE)) {
#'   set.seed(1)
#'   test <- relabel_test(tissue_cells, breaks = seq(0, 60, by = 10),
#'                        window = tissue_window, nsim = 39,
#'                        keep_permutations = TRUE)
#'   pair <- test[own_label = "tumour", label = "T cell"]
#'   plot(spatstat.explore::as.fv(pair))
#'   env <- as.envelope(pair)
#'   plot(env)
#'   spatstat.explore::dclf.test(env)
#' }
NULL

#' @rdname relabel_test_spatstat
#' @export
`[.relabel_test` <- function(x, own_label = NULL, label = NULL, image = NULL) {
  names <- dimnames(test_arrays(x, "observed"))
  pick <- list(
    own_label = if (is.null(own_label)) NULL else
      check_no_repeats(match_test_labels(own_label, names[[2]], "own_label"),
                       own_label, "own_label", "label"),
    label = if (is.null(label)) NULL else
      check_no_repeats(match_test_labels(label, names[[3]], "label"), label,
                       "label", "label"),
    image = NULL)
  if (!is.null(image)) {
    if (!has_images(x)) {
      abort("this test has no images to choose from",
            if (isTRUE(x$pooled)) " (it is pooled over them)", arg = "image",
            kind = "conflict")
    }
    at <- if (is.character(image) || is.factor(image)) match(as.character(image), names[[1]]) else image
    if (anyNA(at) || any(at < 1 | at > length(names[[1]]))) {
      abort("'image' must name images of the test (", short_list(names[[1]]),
            "), not ", describe(image), arg = "image")
    }
    pick$image <- check_no_repeats(as.integer(at), image, "image", "image")
  }
  out <- unclass(x)
  for (field in names(out)) {
    if (field %in% c("point_p", "point_side", "permutations")) {
      out[field] <- list(NULL)
    } else if (field == "per_image") {
      out$per_image <- lapply(out$per_image, subset_named, pick)
      if (!is.null(pick$image)) out$per_image$joint_p <- out$per_image$joint_p[pick$image]
    } else if (field == "joint_p") {
      if (!is.null(pick$image)) out$joint_p <- out$joint_p[pick$image]
    } else if (field == "n" && is.null(dim(out$n))) {
      if (!is.null(pick$own_label)) out$n <- out$n[pick$own_label]
    } else {
      out[[field]] <- subset_named(out[[field]], pick)
    }
  }
  if (!is.null(pick$image) && !is.null(out$images)) {
    out$images <- image_rows(out$images, names[[1]][pick$image])
  }
  class(out) <- "relabel_test"
  out
}

# An array with named dimensions cut to the chosen indices of those it
# has; other values as they are.
subset_named <- function(a, pick) {
  if (is.null(dim(a)) || !(is.numeric(a) || is.logical(a))) return(a)
  dn <- dimnames(a)
  kinds <- names(dn)
  if (is.null(kinds) || !any(kinds %in% c("own_label", "label", "image"))) return(a)
  index <- lapply(seq_along(dim(a)), function(d) {
    at <- pick[[kinds[d]]]
    if (is.null(at) || !nzchar(kinds[d])) seq_len(dim(a)[d]) else at
  })
  do.call(`[`, c(list(a), index, list(drop = FALSE)))
}

# The one pair (and image) of a test cut down for spatstat.
single_pair <- function(x, what) {
  d <- dim(test_arrays(x, "observed"))
  if (any(d[1:3] != 1L)) {
    abort(what, " takes one own label, one neighbour label and one image: ",
          "choose them with x[own_label = , label = , image = ]", arg = "x",
          kind = "shape")
  }
  names <- dimnames(test_arrays(x, "observed"))
  if (all(is.na(test_arrays(x, "observed")))) {
    # An image without one of the labels: spatstat would take the NA curves
    # and draw or test nothing without a word.
    abort(what, ": the pair ", names[[2]], " -> ", names[[3]], " has no values",
          if (has_images(x)) paste0(" in image '", names[[1]], "'"),
          " (no points of one of its labels)", arg = "x")
  }
  list(own = names[[2]], label = names[[3]],
       image = if (has_images(x)) names[[1]],
       key = make.names(c(names[[2]], names[[3]])))
}

#' @rdname relabel_test_spatstat
#' @exportS3Method spatstat.explore::as.fv
as.fv.relabel_test <- function(x) {
  need_package("spatstat.explore", "as.fv() of a random labelling test")
  pair <- single_pair(x, "as.fv()")
  one <- function(field) as.vector(test_arrays(x, field))
  data <- data.frame(r = x$r, obs = one("observed"), mmean = one("null_mean"),
                     lo = one("lower"), hi = one("upper"))
  labl <- c("r", "{hat(%s)[%s]^{obs}}(r)", "{bar(%s)[%s]}(r)", "{hat(%s)[%s]^{lo}}(r)",
            "{hat(%s)[%s]^{hi}}(r)")
  desc <- c("distance argument r", "observed mean %s",
            "mean of the relabellings' %s", "lower pointwise envelope of %s",
            "upper pointwise envelope of %s")
  global <- one("global_lower")
  if (any(is.finite(global))) {
    data$glo <- global
    data$ghi <- one("global_upper")
    labl <- c(labl, "{hat(%s)[%s]^{glo}}(r)", "{hat(%s)[%s]^{ghi}}(r)")
    desc <- c(desc, "lower global envelope of %s", "upper global envelope of %s")
  }
  fname <- c("M", paste0("list(", pair$key[1], ",", pair$key[2], ")"))
  spatstat.explore::fv(
    data, argu = "r", ylab = str2lang(paste0(fname[1], "[", fname[2], "](r)")),
    valu = "obs", fmla = . ~ r, alim = range(x$r), labl = labl, desc = desc,
    fname = fname)
}

#' @rdname relabel_test_spatstat
#' @export
as.envelope <- function(x, ...) UseMethod("as.envelope")

#' @rdname relabel_test_spatstat
#' @export
as.envelope.relabel_test <- function(x, ...) {
  need_package("spatstat.explore", "as.envelope() of a random labelling test")
  if (...length()) {
    abort("as.envelope() takes only the test: its rank and alternative are ",
          "the test's (", ...length(), " more argument", if (...length() > 1L) "s",
          " given)", arg = "...", kind = "conflict")
  }
  pair <- single_pair(x, "as.envelope()")
  if (is.null(x$null)) {
    abort("as.envelope() builds the envelope from the relabellings' curves: ",
          "run relabel_test() with keep_permutations = TRUE", arg = "x",
          kind = "conflict")
  }
  curves <- matrix(x$null, x$nsim)
  alpha <- if (x$alternative == "two.sided") (1 - x$level) / 2 else 1 - x$level
  spatstat.explore::envelope(
    t(curves), rvals = x$r, observed = as.vector(test_arrays(x, "observed")),
    nsim = x$nsim, nrank = envelope_rank(alpha, x$nsim),
    alternative = x$alternative, savefuns = TRUE,
    Yname = paste(pair$own, "->", pair$label))
}
