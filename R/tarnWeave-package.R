#' tarnWeave: labelled point patterns in a polygonal window
#'
#' Kernels for labelled point patterns: local neighbourhood curves
#' ([local_curves()]), disc-window areas ([disc_window_area()]), nearest
#' labels ([nearest_labels()]) and a bit-reproducible concave hull
#' ([concave_hull()]).
#'
#' [local_curves()], [nearest_labels()] and [concave_hull()] take
#' `image =`, one image id per point, to treat a cohort of images in one
#' call: each image is its own pattern, and `future::plan()` decides where
#' the images run (see `vignette("tarnWeave")`).
#'
#' @section Memory:
#' Every function that builds a large result or working set (the curves'
#' points x labels x bins values, the cross functions' label pairs x bins,
#' the random labelling test's statistics of every relabelling, kept
#' permutations and per-point p-values, disc areas of points x radii)
#' estimates its size before it starts, and refuses a call that would need
#' more than the memory the system reports available (`MemAvailable` in
#' `/proc/meminfo`; no limit where that cannot be read), saying how much
#' it would need. `options(tarnWeave.memory_limit = <bytes>)` sets another
#' limit (`Inf`: none).
#'
#' @aliases tarnWeave
#' @useDynLib tarnWeave, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
