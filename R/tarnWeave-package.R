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
#' @aliases tarnWeave
#' @useDynLib tarnWeave, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
