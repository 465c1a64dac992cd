# Argument checks of the user functions. They run before any routine and
# name the argument as the user typed it, so that a user never sees the
# routines' own messages (which name their internal arguments) or Rcpp's
# conversion errors.

# A short description of an offending value for "..., not <value>".
describe <- function(v) {
  if (is.null(v)) return("NULL")
  if (is.atomic(v) && length(v) == 1L) {
    if (is.character(v)) return(paste0('"', v, '"'))
    if (is.factor(v)) return(paste0('"', as.character(v), '"'))
    return(format(v, digits = 15))
  }
  paste0("a ", class(v)[1], " of length ", length(v))
}

check_flag <- function(v, name) {
  if (!is.logical(v) || length(v) != 1L || is.na(v)) {
    abort("'", name, "' must be TRUE or FALSE, not ", describe(v), arg = name,
          kind = "type")
  }
  v
}

is_number <- function(v) is.numeric(v) && !is.factor(v)

check_whole_number <- function(v, name, lo, hi) {
  ok <- is_number(v) && length(v) == 1L && is.finite(v) && v == round(v) &&
    v >= lo && v <= hi
  if (!ok) {
    to <- if (is.finite(hi)) paste(" to", format(hi, scientific = FALSE)) else " or more"
    abort("'", name, "' must be a whole number from ", lo, to, ", not ",
          describe(v), arg = name)
  }
  # Beyond the integers (only where there is no upper bound) it stays a
  # whole double: as.integer() would make it NA.
  if (abs(v) <= .Machine$integer.max) as.integer(v) else as.double(v)
}

check_n_segments <- function(v) check_whole_number(v, "n_segments", 3, 65536)

# Digits of printed values, in the range print() and format() take.
check_digits <- function(digits) check_whole_number(digits, "digits", 0, 22)

# One number; NA allowed where the routine gives it a meaning.
check_number <- function(v, name, allow_na = FALSE) {
  na <- length(v) == 1L && is.logical(v) && is.na(v)
  if (!(allow_na && na) && !(is_number(v) && length(v) == 1L &&
                             (allow_na || !is.na(v)))) {
    abort("'", name, "' must be one number, not ", describe(v), arg = name,
          kind = "type")
  }
  as.double(v)
}

check_positive_number <- function(v, name) {
  v <- check_number(v, name)
  if (!is.finite(v) || v <= 0) {
    abort("'", name, "' must be a finite, positive number, not ", describe(v),
          arg = name)
  }
  v
}

check_nonnegative <- function(v, name, n = NULL, what = NULL) {
  if (!is_number(v)) {
    abort("'", name, "' must be numeric, not ", describe(v), arg = name,
          kind = "type")
  }
  if (!is.null(n) && length(v) != n) {
    abort("'", name, "' must have ", n, " values (", what, "), not ",
          length(v), arg = name, kind = "shape")
  }
  check_finite_nonnegative(v, name)
  as.double(v)
}

# Weights, memberships, factors: NA, negative or infinite entries would give
# NA, negative or meaningless values without a word.
check_finite_nonnegative <- function(v, name) {
  bad <- which(!is.finite(v) | v < 0)
  if (length(bad)) {
    abort("'", name, "' must hold finite, non-negative numbers: element ",
          bad[1], " is ", describe(v[bad[1]]), arg = name)
  }
  invisible(v)
}

check_breaks <- function(breaks) {
  if (!is_number(breaks) || length(breaks) < 2L) {
    abort("'breaks' must hold at least two numbers, not ", describe(breaks),
          arg = "breaks", kind = "type")
  }
  breaks <- check_nonnegative(breaks, "breaks")
  # The first edge is never read.
  check_magnitude(c(0, breaks[-1]), "breaks", "distances")
  up <- which(diff(breaks) <= 0)
  if (length(up)) {
    abort("'breaks' must be strictly increasing: element ", up[1] + 1,
          " (", describe(breaks[up[1] + 1]), ") does not exceed element ",
          up[1], " (", describe(breaks[up[1]]), ")", arg = "breaks")
  }
  if (breaks[1] > 0) {
    warn("the first edge of 'breaks' (", describe(breaks[1]), ") has no ",
         "effect: every distance up to breaks[2] falls into the first bin",
         arg = "breaks", kind = "value")
  }
  breaks
}

check_coordinates <- function(x, y, names = c("x", "y"), finite = TRUE) {
  for (k in 1:2) {
    v <- list(x, y)[[k]]
    if (!is_number(v)) {
      abort("'", names[k], "' must be numeric, not ", describe(v),
            arg = names[k], kind = "type")
    }
  }
  check_length(y, length(x), names[2], names[1])
  if (finite) {
    for (k in 1:2) {
      v <- list(x, y)[[k]]
      # The range is finite exactly when every value is (NA and NaN carry
      # into it); only then is no per-value test needed.
      if (!length(v) || (is.finite(min(v)) && is.finite(max(v)))) next
      bad <- which(!is.finite(v))
      if (length(bad)) {
        abort("'", names[k], "' must be finite: element ", bad[1], " is ",
              describe(v[bad[1]]), arg = names[k])
      }
    }
  }
  invisible(TRUE)
}

# Coordinates, radii and bin edges are squared by the routines: 0, or of
# magnitude within [1e-130, 1e150], keeps every square and sum of squares
# finite and normal. Values that are not finite are left to other checks.
check_magnitude <- function(v, name, what = "values") {
  if (!length(v)) return(invisible(v))
  # One pass when all values lie on one side of 0, away from it.
  lo <- min(v)
  hi <- max(v)
  if (is.finite(lo) && is.finite(hi) && max(-lo, hi) <= 1e150 &&
      (lo >= 1e-130 || hi <= -1e-130)) {
    return(invisible(v))
  }
  # Else few passes: most inputs have no tiny values but 0, and nothing
  # above 1e150.
  a <- abs(v)
  bad <- which(a < 1e-130)
  bad <- bad[v[bad] != 0]
  if (suppressWarnings(max(a, na.rm = TRUE)) > 1e150) {
    bad <- c(bad, which(a > 1e150 & is.finite(a)))
  }
  if (length(bad)) {
    bad <- min(bad)
    abort("'", name, "' must be 0 or of magnitude within [1e-130, 1e150]: ",
          "element ", bad[1], " is ", describe(v[bad[1]]), "; rescale the ",
          what, arg = name)
  }
  invisible(v)
}

# Weights, memberships and intensities multiply one another, two points'
# at a time, in every pair sum: within [1e-50, 1e50] the products of all
# four stay normal and finite, and so do their sums over any number of
# pairs. `what` names the values in the advice; zeros pass.
factor_range <- c(1e-50, 1e50)

check_factor_range <- function(v, name, what = name) {
  a <- abs(v)
  bad <- which(a != 0 & (a < factor_range[1] | a > factor_range[2]))
  if (length(bad)) {
    abort("'", name, "' must be 0 or within [1e-50, 1e50]: ",
          if (is.matrix(v)) paste0("row ", (bad[1] - 1L) %% nrow(v) + 1L,
                                   ", column ", (bad[1] - 1L) %/% nrow(v) + 1L)
          else paste0("element ", bad[1]),
          " is ", describe(v[bad[1]]), "; rescale the ", what, arg = name)
  }
  invisible(v)
}

# A power of two that brings the largest of v into [0.5, 1): multiplying
# by it is exact, so where a result does not depend on the scale of v its
# bits do not change either.
unit_scale <- function(v) {
  top <- suppressWarnings(max(abs(v)))
  if (!is.finite(top) || top == 0) return(1)
  2^-(floor(log2(top)) + 1)
}

# Labels and images name dimensions of a result: each once, or the result
# would hold two of one name. `at` are their positions, `given` as typed.
check_no_repeats <- function(at, given, arg, what) {
  twice <- which(duplicated(at))
  if (length(twice)) {
    abort("'", arg, "' names ", what, " ", describe(given[twice[1]]),
          " more than once: each can be chosen once", arg = arg)
  }
  invisible(at)
}

check_length <- function(v, n, name, ref = "x") {
  if (length(v) != n) {
    abort("'", name, "' must have the same length as '", ref, "' (", n,
          "), not ", length(v), arg = name, kind = "shape")
  }
  invisible(v)
}

# Labels one per point: a factor as it is, character as a factor, whole
# numbers as integers. NA is refused: a point without a label has no place
# in the counts.
check_labels <- function(labels, n, name = "labels") {
  if (is.null(labels)) {
    abort("'", name, "' is missing: give one label per point", arg = name,
          kind = "missing")
  }
  if (is.character(labels)) labels <- factor(labels)
  if (!is.factor(labels)) {
    if (!is_number(labels) || is.matrix(labels)) {
      abort("'", name, "' must be a factor, character or whole numbers, not ",
            describe(labels), arg = name, kind = "type")
    }
    bad <- if (!is.integer(labels)) {
      which(!is.na(labels) & (!is.finite(labels) | labels != round(labels) |
                                abs(labels) > .Machine$integer.max))
    }
    if (length(bad)) {
      abort("'", name, "' must be whole numbers: element ", bad[1], " is ",
            describe(labels[bad[1]]), arg = name)
    }
    labels <- as.integer(labels)
  }
  check_length(labels, n, name)
  if (anyNA(labels)) {
    abort("'", name, "' must not be NA: element ", which(is.na(labels))[1],
          " is NA", arg = name)
  }
  labels
}

# The image ids a user chose from a result, as strings.
chosen_image_ids <- function(image) {
  if (!is.atomic(image)) {
    abort("'image' must be image ids, not ", describe(image), arg = "image",
          kind = "type")
  }
  as.character(image)
}

# One image id per point; NULL when there is no cohort.
check_image <- function(image, n, name = "image", ref = "x") {
  if (is.null(image)) return(NULL)
  if (!is.atomic(image) || is.matrix(image)) {
    abort("'", name, "' must be a vector of image ids, not ", describe(image),
          arg = name, kind = "type")
  }
  check_length(image, n, name, ref)
  if (anyNA(image)) {
    abort("'", name, "' must not be NA: element ", which(is.na(image))[1],
          " is NA", arg = name)
  }
  image
}

check_choice <- function(v, name, choices) {
  if (!is.character(v) || length(v) != 1L || !(v %in% choices)) {
    abort("'", name, "' must be one of ",
          paste0('"', choices, '"', collapse = ", "), ", not ", describe(v),
          arg = name)
  }
  v
}

# A deprecated argument name: its value, with a warning, unless the new name
# was given too.
deprecated_arg <- function(new_value, old_value, new, old, new_missing) {
  if (!new_missing) {
    abort("give '", new, "' or the deprecated '", old, "', not both", arg = old,
          kind = "conflict")
  }
  warn("'", old, "' is deprecated: use '", new, "'", arg = old,
       kind = "deprecated")
  old_value
}
