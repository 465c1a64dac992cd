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
#' @examples
#' table(tissue_cells$type)
#' plot(tissue_cells$x, tissue_cells$y, col = tissue_cells$type, pch = 16,
#'      cex = 0.4, asp = 1, xlab = "x (microns)", ylab = "y (microns)")
#' for (ring in tissue_window) polygon(ring$x, ring$y)
#' legend("topright", levels(tissue_cells$type), col = 1:4, pch = 16, cex = 0.7)
#'
#' # Tumour cells with more T cells within 30 microns than a uniform spread
#' curves <- local_curves(tissue_cells$x, tissue_cells$y, tissue_cells$type,
#'                        breaks = c(0, 30), window = tissue_window)
#' mean(curves$value[tissue_cells$type == "tumour", "T cell", 1] > 0)
"tissue_cells"

#' Observation window of the simulated tissue section
#'
#' The window of [tissue_cells] as a list of two rings, each a list with `x`
#' and `y` vertex coordinates: a counter-clockwise outline of 40 vertices and
#' a clockwise lumen of 24 vertices (a hole). The closing edge of each ring
#' is implicit.
#'
#' @format A list of two rings.
#' @seealso [tissue_cells], [disc_window_share()]
#' @examples
#' # Vertices of the outline and of the lumen
#' lengths(lapply(tissue_window, `[[`, "x"))
#'
#' # Share of a 50-micron disc inside the window, well inside and at the
#' # lumen's edge
#' disc_window_share(c(200, 550), c(400, 330), radii = 50, window = tissue_window)
"tissue_window"
