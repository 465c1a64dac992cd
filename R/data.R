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

#' A simulated cohort: 12 patients in two conditions, 3 images each
#'
#' Labelled cells of 36 images of 400 x 400 microns ([cohort_window]): 12
#' patients, 6 responders and 6 non-responders, 3 images per patient.
#' Tumour cells lie in two nests per image; a share of the T cells sits
#' beside a tumour cell, larger in responders (about 0.35 against 0.15)
#' and varying between patients, so that images of one patient resemble
#' each other; stroma cells lie anywhere. Made by `data-raw/cohort_cells.R`
#' in the source repository with a fixed seed.
#'
#' @format `cohort_cells`: a data frame with columns `x`, `y` (microns),
#'   `type` (a factor: "tumour", "T cell", "stroma"), `image`, `patient` and
#'   `condition` (a factor: "non-responder", "responder"). `cohort_design`:
#'   one row per image with `image`, `patient`, `condition` and `age` (of
#'   the patient, a covariate without effect).
#' @seealso [condition_test()], [cohort_window]
#' @examples
#' table(cohort_design$condition, cohort_design$patient)[, 1:4]
#' set.seed(1)
#' test <- relabel_test(cohort_cells, breaks = c(0, 25), labels = "type",
#'                      image = "image", window = cohort_window, nsim = 19)
#' condition_test(test, cohort_design, subject = "patient",
#'                method = "permutation", nperm = 99)
"cohort_cells"

#' @rdname cohort_cells
"cohort_design"

#' Window of the images of the simulated cohort
#'
#' The 400 x 400 micron square of every image of [cohort_cells], as a list
#' of one ring (a list with `x` and `y`).
#'
#' @format A list of one ring.
#' @seealso [cohort_cells]
"cohort_window"
