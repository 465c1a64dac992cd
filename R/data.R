#' Simulated tissue section with four cell types
#'
#' A labelled point pattern of 3801 cells in a 1000 x 800 micron tissue
#' section: tumour cells packed in nests, T cells gathered around the nests
#' and scattered, macrophages and stroma spread throughout. The observation
#' window is [tissue_window]. Made by `data-raw/tissue_cells.R` in the source
#' repository with a fixed seed.
#'
#' @format A data frame with columns `x` and `y` (microns) and `type`, a
#'   factor with levels "tumour", "T cell", "macrophage" and "stroma".
#' @seealso [tissue_window], [local_curves()]
"tissue_cells"

#' Observation window of the simulated tissue section
#'
#' The window of [tissue_cells] as a list of two rings, each a list with `x`
#' and `y` vertex coordinates: a counter-clockwise outline of 40 vertices and
#' a clockwise lumen of 24 vertices (a hole). The closing edge of each ring
#' is implicit.
#'
#' @format A list of two rings.
#' @seealso [tissue_cells], [disc_window_area()]
"tissue_window"
