# The inputs of condition_test(), read once: the per-image values of a
# cohort result and the design that joins each image to its condition,
# subject and covariates. The methods below take these checked forms.

#' Per-image values of a cohort result
#'
#' @return A list: `value`, an array of images x own labels x neighbour
#'   labels x radii (`NA` where a label has no cells in the image);
#'   `weight`, the images x own labels matrix of own-label cells; `r`;
#'   `ids`; `pair_names`, the names the input gives its two label
#'   dimensions; `what`, the kind of value; `images`, the input's image
#'   table (or `NULL`).
#' @noRd
condition_values <- function(x) {
  if (inherits(x, "relabel_test")) {
    if (is.null(x$image) || isTRUE(x$pooled)) no_images("relabel_test(image = ) without pool")
    value <- x$observed - x$null_mean
    weight <- x$n
    what <- "observed mean - random-labelling mean"
  } else if (inherits(x, "cross_curves")) {
    if (is.null(x$ids)) no_images("cross_curves(image = )")
    value <- x$K
    weight <- x$total[, dimnames(value)[[2]], drop = FALSE]
    what <- if (is.null(x$what)) "K" else x$what
  } else if (inherits(x, "summary.local_curves")) {
    if (!identical(x$by, "image")) {
      no_images("local_curves(summary = TRUE, image = ) or summary(by = \"image\")")
    }
    value <- x$mean
    weight <- x$n
    what <- "mean local curve"
  } else {
    abort("'x' must be a cohort result (of relabel_test(), cross_curves() ",
          "or local_curves(summary = TRUE) with 'image') or labelled points, ",
          "not ", describe(x), arg = "x", kind = "type")
  }
  d <- dim(value)
  names <- dimnames(value)
  ids <- as.character(names[[1]])
  storage.mode(weight) <- "double"
  weight <- matrix(weight, d[1], d[2], dimnames = names[1:2])
  # An image where the own or the neighbour label has no cells says nothing
  # about the pair: its value (0 for a relabelling difference, say) is not
  # data. Neighbour labels without own-label counts are left as they come.
  empty_own <- weight == 0
  counts <- weight[, match(names[[3]], names[[2]]), drop = FALSE]
  empty_nbr <- !is.na(counts) & counts == 0
  empty <- array(FALSE, d)
  empty[] <- as.vector(empty_own)
  empty <- empty | aperm(array(empty_nbr, d[c(1, 3, 2, 4)]), c(1, 3, 2, 4))
  value[empty] <- NA
  list(value = value, weight = weight, r = as.double(x$r), ids = ids,
       pair_names = names(names)[2:3], what = what, images = x$images)
}

no_images <- function(what) {
  abort("'x' has no images: condition_test() compares images, as ", what,
        " gives them", arg = "x", kind = "image")
}

#' The design: one row per image of the values, in their order
#'
#' @return A list: `table` (a data frame with columns `image`, `subject`,
#'   `condition` (a factor, reference level first) and the covariates),
#'   `covariates` (their names), `subject` (the name given, or `NULL`),
#'   `condition` (the name given), `paired` (every subject has images of
#'   every level), `levels`.
#' @noRd
read_design <- function(design, ids, image, condition, subject, covariates) {
  if (inherits(design, "hyperframe")) {
    # A hyperframe's rows are the images, named by id; its plain columns
    # are their data.
    h <- unclass(design)
    design <- data.frame(image = row.names(h$df), h$df[setdiff(names(h$df), "image")],
                         stringsAsFactors = FALSE, check.names = FALSE)
    image <- "image"
  }
  if (!is.data.frame(design)) {
    abort("'design' must be a data frame with one row per image, not ",
          describe(design), arg = "design", kind = "type")
  }
  image <- design_column_name(image, "image")
  condition <- design_column_name(condition, "condition")
  if (!is.null(subject)) subject <- design_column_name(subject, "subject")
  if (!is.null(covariates)) {
    if (!is.character(covariates) || anyNA(covariates) || !length(covariates)) {
      abort("'covariates' must name columns of 'design', not ",
            describe(covariates), arg = "covariates", kind = "type")
    }
  }
  needed <- c(image, condition, subject, covariates)
  names(needed) <- c("image", "condition", if (!is.null(subject)) "subject",
                     rep("covariates", length(covariates)))
  for (k in seq_along(needed)) {
    if (!needed[[k]] %in% names(design)) {
      abort("'", names(needed)[k], "' names no column of 'design': \"",
            needed[[k]], "\"", arg = names(needed)[k], kind = "value")
    }
  }
  reserved <- intersect(covariates, c(image, condition, subject))
  if (length(reserved)) {
    abort("'covariates' must not repeat the image, condition or subject ",
          "column: ", short_list(reserved), arg = "covariates", kind = "conflict")
  }
  given <- as.character(design[[image]])
  if (anyNA(given)) {
    abort("the image column of 'design' has NA", arg = "design", kind = "value")
  }
  twice <- given[duplicated(given)]
  if (length(twice)) {
    abort("'design' must have one row per image; image \"", twice[1],
          "\" has more", arg = "design", kind = "image")
  }
  missing_ids <- setdiff(ids, given)
  if (length(missing_ids)) {
    abort("'design' has no row for image \"", missing_ids[1], "\" of 'x'",
          if (length(missing_ids) > 1) paste0(" (nor for ", length(missing_ids) - 1,
                                              " more)"),
          arg = "design", kind = "image")
  }
  extra <- setdiff(given, ids)
  if (length(extra)) {
    abort("'design' names image \"", extra[1], "\", which 'x' does not have",
          arg = "design", kind = "image")
  }
  rows <- design[match(ids, given), , drop = FALSE]
  cond <- rows[[condition]]
  if (anyNA(cond)) {
    abort("the condition of image \"", ids[which(is.na(cond))[1]], "\" is NA",
          arg = "condition", kind = "value")
  }
  if (is.numeric(cond) && !is.factor(cond)) cond <- factor(cond)
  cond <- droplevels(as.factor(cond))
  if (nlevels(cond) < 2L) {
    abort("the condition is constant (\"", levels(cond)[1], "\"): there is ",
          "nothing to compare", arg = "condition", kind = "value")
  }
  subj <- if (is.null(subject)) ids else rows[[subject]]
  if (anyNA(subj)) {
    abort("the subject of image \"", ids[which(is.na(subj))[1]], "\" is NA",
          arg = "subject", kind = "value")
  }
  subj <- as.character(subj)
  table <- data.frame(image = ids, subject = subj, condition = cond,
                      stringsAsFactors = FALSE)
  for (v in covariates) {
    value <- rows[[v]]
    if (anyNA(value)) {
      abort("covariate \"", v, "\" is NA for image \"", ids[which(is.na(value))[1]],
            "\"", arg = "covariates", kind = "value")
    }
    if (is.character(value)) value <- factor(value)
    if (!(is.numeric(value) || is.factor(value) || is.logical(value))) {
      abort("covariate \"", v, "\" must be numeric, logical or a factor, not ",
            describe(value), arg = "covariates", kind = "type")
    }
    table[[v]] <- value
  }
  # Each subject either keeps one level (nested) or has every level
  # (paired); anything between cannot be permuted as a unit.
  per_subject <- tapply(as.integer(cond), subj, function(v) length(unique(v)))
  paired <- FALSE
  if (any(per_subject > 1L)) {
    if (all(per_subject == nlevels(cond))) {
      paired <- TRUE
    } else {
      both <- names(per_subject)[per_subject > 1L][1]
      abort("subject \"", both, "\" has images in more than one condition, ",
            "but not every subject has every condition (a paired design)",
            arg = "subject", kind = "value")
    }
  }
  subjects_of <- tapply(subj, cond, function(v) length(unique(v)))
  few <- names(subjects_of)[subjects_of < 2L]
  if (length(few)) {
    abort("condition \"", few[1], "\" has fewer than two subjects: its ",
          "images cannot be told from their subject's",
          arg = "condition", kind = "value")
  }
  list(table = table, covariates = covariates %||% character(),
       subject = subject, condition = condition, paired = paired,
       levels = levels(cond))
}

design_column_name <- function(v, name) {
  if (!is.character(v) || length(v) != 1L || is.na(v)) {
    abort("'", name, "' must name one column of 'design', not ", describe(v),
          arg = name, kind = "type")
  }
  v
}

`%||%` <- function(a, b) if (is.null(a)) b else a

#' The per-image table, long: one row per image, pair and radius
#'
#' @param vals From `condition_values()`.
#' @param des From `read_design()`.
#' @noRd
condition_image_table <- function(vals, des) {
  d <- dim(vals$value)
  names <- dimnames(vals$value)
  n_rest <- prod(d[-1])
  own <- rep(rep(seq_len(d[2]), each = d[1]), times = d[3] * d[4])
  out <- des$table[rep(seq_len(d[1]), times = n_rest), , drop = FALSE]
  rownames(out) <- NULL
  out[[vals$pair_names[1]]] <- names[[2]][own]
  out[[vals$pair_names[2]]] <- rep(rep(names[[3]], each = d[1] * d[2]), times = d[4])
  out$r <- rep(vals$r, each = d[1] * d[2] * d[3])
  out$value <- as.vector(vals$value)
  out$weight <- vals$weight[cbind(rep(seq_len(d[1]), times = n_rest), own)]
  out
}
