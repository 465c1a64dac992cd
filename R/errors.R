# Conditions of the user functions. Each carries the classes
# "tarnWeave_error" (or "tarnWeave_warning") and one per kind, and the
# argument it is about as the user typed it, so that callers and tests can
# tell conditions apart without reading their English. The call is left
# out: it would name an internal function, not the one the user called.
#
# Kinds: "missing" (an argument that is needed was left out), "type" (the
# wrong kind of object), "shape" (wrong length or dimensions), "value" (NA,
# out of range, not finite...), "conflict" (arguments that exclude each
# other), "window" (a window that cannot be used), "image" (cohort ids that
# do not fit together), "crs" (coordinate reference systems), "dependency"
# (a package that is not installed), "deprecated", "outside" (points
# outside their window or hull), "rounding", "nsim" (too few relabellings
# for the level asked), "size" (a result or working set larger than the
# memory the machine has free), "worker" (a cohort's worker lost).

abort <- function(..., arg = NULL, kind = "value") {
  stop(tw_condition(paste0(...), arg, kind, "error"))
}

warn <- function(..., arg = NULL, kind) {
  warning(tw_condition(paste0(...), arg, kind, "warning"))
}

tw_condition <- function(message, arg, kind, type) {
  # Deprecations are also R's own kind, as .Deprecated() signals them.
  base <- if (identical(kind, "deprecated")) "deprecatedWarning"
  structure(
    class = c(paste0("tarnWeave_", type, "_", kind), paste0("tarnWeave_", type),
              base, type, "condition"),
    list(message = message, call = NULL, arg = arg))
}

# An argument without default left out: R's own error would name the
# internal function that first reads it.
abort_missing <- function(name, what) {
  abort("'", name, "' is missing: give ", what, arg = name, kind = "missing")
}

# A package the call needs, or a clear error naming what needs it.
need_package <- function(package, what) {
  if (!requireNamespace(package, quietly = TRUE)) {
    abort(what, " needs the ", package, " package; install it (Debian: ",
          "r-cran-", tolower(package), ")", kind = "dependency")
  }
  invisible(TRUE)
}
