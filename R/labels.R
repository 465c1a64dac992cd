# Labels of the curve functions, read once into one record:
#   members   TRUE for a membership matrix, FALSE for one label per point
#   codes     (one label) the label of each point, 1..n_labels
#   matrix    (members) the n x n_labels membership matrix, doubles
#   n_labels, names   the number of labels and their names
#   own       (one label) each point's label as a factor, NULL for members

# Labels beyond this are refused: every label costs a column of every
# point's values, and the names and tables of so many labels cost far more
# than the few that can occur.
max_labels <- 65536L

curve_labels <- function(labels, n, n_labels) {
  if (!is.null(n_labels)) {
    n_labels <- check_whole_number(n_labels, "n_labels", 0, max_labels)
  }
  if (is.matrix(labels) && !is.character(labels)) {
    return(membership_labels(labels, n, n_labels))
  }
  if (is.null(labels)) {
    abort("'labels' is missing: give one label per point or a membership ",
          "matrix", arg = "labels", kind = "missing")
  }
  # Integers are whole already.
  if (is_number(labels) && !is.factor(labels) && !is.integer(labels)) {
    frac <- which(is.finite(labels) & labels != round(labels))
    if (length(frac)) {
      abort("'labels' must be a factor, character, whole numbers or a ",
            "membership matrix: element ", frac[1], " is ",
            describe(labels[frac[1]]), arg = "labels")
    }
  }
  labels <- check_labels(labels, n)
  given <- if (is.factor(labels)) levels(labels)
  codes <- as.integer(labels)
  if (is.null(n_labels)) {
    n_labels <- if (is.factor(labels)) nlevels(labels) else max(c(0L, codes))
    if (n_labels > max_labels) {
      abort("'labels' has ", n_labels, " labels, more than the ", max_labels,
            " the curves can take", arg = "labels")
    }
  }
  # One pass for the range; the first value outside it only when there is one.
  outside <- length(codes) && (min(codes) < 1L || max(codes) > n_labels)
  bad <- if (outside) which(codes < 1L | codes > n_labels)
  if (length(bad)) {
    abort("'labels' must lie in 1..n_labels = ", n_labels, ": element ",
          bad[1], " is ", codes[bad[1]], arg = "labels")
  }
  names <- label_names(given, n_labels)
  list(members = FALSE, codes = codes, n_labels = n_labels, names = names,
       own = structure(codes, levels = names, class = "factor"))
}

membership_labels <- function(labels, n, n_labels) {
  if (!is_number(labels)) {
    abort("'labels' as a membership matrix must be numeric, not ",
          describe(labels), arg = "labels", kind = "type")
  }
  if (nrow(labels) != n) {
    abort("'labels' as a membership matrix must have one row per point (",
          n, "), not ", nrow(labels), arg = "labels", kind = "shape")
  }
  if (is.null(n_labels)) {
    n_labels <- ncol(labels)
    if (n_labels > max_labels) {
      abort("'labels' has ", n_labels, " columns, more than the ", max_labels,
            " labels the curves can take", arg = "labels")
    }
  }
  if (ncol(labels) != n_labels) {
    abort("'labels' as a membership matrix must have one column per ",
          "label (", n_labels, "), not ", ncol(labels), arg = "labels",
          kind = "shape")
  }
  check_finite_nonnegative(labels, "labels")
  storage.mode(labels) <- "double"
  list(members = TRUE, matrix = labels, n_labels = n_labels,
       names = label_names(colnames(labels), n_labels), own = NULL)
}

# The given names (factor levels, matrix column names), numbered on where
# there are more labels than names.
label_names <- function(given, n_labels) {
  given <- as.character(given)
  if (length(given) >= n_labels) return(given[seq_len(n_labels)])
  c(given, as.character(seq.int(length(given) + 1L, length.out = n_labels -
                                  length(given))))
}

# The labels a worker computes with, of the points `at`: codes (or the
# membership matrix, unnamed) and their number; the names and the factor
# stay with the caller.
task_labels <- function(lab, at) {
  if (lab$members) {
    return(list(members = TRUE, matrix = unname(lab$matrix[at, , drop = FALSE]),
                n_labels = lab$n_labels))
  }
  list(members = FALSE, codes = lab$codes[at], n_labels = lab$n_labels)
}

# The labels of the points `at` (indices or a logical vector).
subset_labels <- function(lab, at) {
  if (lab$members) {
    lab$matrix <- lab$matrix[at, , drop = FALSE]
  } else {
    lab$codes <- lab$codes[at]
    lab$own <- lab$own[at]
  }
  lab
}

label_count <- function(lab) {
  if (lab$members) nrow(lab$matrix) else length(lab$codes)
}

# Per-label totals of the default rate: counts, or with weights the sums of
# the weights (of membership times weight for a membership matrix).
label_totals <- function(lab, weights) {
  if (lab$members) {
    if (is.null(weights)) return(colSums(lab$matrix))
    return(colSums(lab$matrix * weights))
  }
  if (is.null(weights)) return(tabulate(lab$codes, lab$n_labels))
  # sum() adds in extended precision, as the rates have always been formed.
  vapply(split(weights, factor(lab$codes, levels = seq_len(lab$n_labels))),
         sum, numeric(1), USE.NAMES = FALSE)
}

# Nonzero entries of a membership matrix in compressed row form: the
# memberships of point i are start[i] + 1 .. start[i + 1] (0-based offsets,
# labels by increasing column).
membership_rows <- function(m) {
  tm <- t(m)
  at <- which(tm != 0)
  row <- (at - 1L) %/% nrow(tm) + 1L
  list(start = c(0L, cumsum(tabulate(row, ncol(tm)))),
       label = as.integer((at - 1L) %% nrow(tm) + 1L),
       weight = as.double(tm[at]))
}
