#' tarnWeave: labelled point patterns in a polygonal window
#'
#' Kernels for labelled point patterns: local neighbourhood curves
#' ([local_curves()]), disc-window areas ([disc_window_area()]), nearest
#' labels ([nearest_labels()]) and a bit-reproducible concave hull
#' ([concave_hull()]).
#'
#' @keywords internal
#' @useDynLib tarnWeave, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
