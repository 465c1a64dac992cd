# Cohorts: the user functions take `image =` (one id per point) and hand the
# checked inputs here. Each image is its own pattern, computed by the same
# single-image worker as a call without images, so the values cannot depend
# on where the images run. future::plan() decides that; progressr reports
# one step per image, named by the image. Without future.apply the images
# run in turn.

#' Nearest labels of queries, each within its own image
#'
#' @param x,y,labels The labelled points; `labels` a factor or whole numbers.
#' @param image One image id per point.
#' @param qx,qy,qimage The query locations and the image of each.
#' @return One label per query, as [nearest_labels()] gives it; `NA` for a
#'   query whose image has no points.
#' @noRd
nearest_labels_by_image <- function(x, y, labels, image, qx, qy, qimage) {
  if (is.character(labels)) labels <- factor(labels)
  groups <- image_groups(image)
  if (length(qimage) != length(qx)) {
    abort("'qimage' must have one value per query (", length(qx),
          "), not ", length(qimage), arg = "qimage", kind = "shape")
  }
  # Queries of images without points fall out of the split and stay NA.
  asked <- split(seq_along(qx), factor(as.character(qimage), names(groups)))
  used <- which(lengths(asked) > 0L)
  tasks <- lapply(used, function(k) {
    at <- groups[[k]]
    q <- asked[[k]]
    list(x = x[at], y = y[at], labels = labels[at], qx = qx[q], qy = qy[q])
  })
  parts <- cohort_map(tasks, nearest_of_image)
  template <- if (is.factor(labels)) labels[0] else integer(0)
  found <- template[rep(NA_integer_, length(qx))]
  for (k in seq_along(used)) found[asked[[used[k]]]] <- parts[[k]]
  found
}

nearest_of_image <- function(task) {
  nearest_of_points(task$x, task$y, task$labels, task$qx, task$qy)
}

#' Concave hull of every image
#'
#' @param x,y Checked point coordinates.
#' @param image One image id per point.
#' @param concavity,min_edge_length As in [concave_hull()].
#' @param window The window the points carried, for the units of warnings.
#' @return A list of clockwise hull matrices named by image id, in the order
#'   of the image ids.
#' @noRd
concave_hull_by_image <- function(x, y, image, concavity, min_edge_length,
                                  window = NULL) {
  groups <- image_groups(image)
  tasks <- lapply(names(groups), function(id) {
    at <- groups[[id]]
    list(x = x[at], y = y[at], id = id)
  })
  hulls <- cohort_map(tasks, hull_of_image, concavity = concavity,
                      min_edge_length = min_edge_length, window = window,
                      ids = names(groups))
  names(hulls) <- names(groups)
  hulls
}

hull_of_image <- function(task, concavity, min_edge_length, window) {
  hull_ring(task$x, task$y, concavity, min_edge_length, window, task$id)
}


# Runs fun(task, ...) for every task under the user's future plan, one
# progress step per task, named by its id after `unit` ("image A"). The
# function each future runs is a function of the package, not a closure made
# here: future would scan a closure for the package functions it uses and
# ship them all with every future. One future per task by default; with
# `per_worker`, about that many futures per worker, each taking a run of
# consecutive tasks, for many tasks of a second or so, where each future's
# own cost (a few tens of milliseconds in this process) would add up.
cohort_map <- function(tasks, fun, ..., ids = names(tasks), unit = "image",
                       per_worker = NULL) {
  progress <- cohort_progress(length(tasks))
  if (is.null(ids)) ids <- seq_along(tasks)
  jobs <- Map(function(task, id) list(task = task, id = id), tasks, ids)
  names(jobs) <- NULL
  if (requireNamespace("future.apply", quietly = TRUE)) {
    # No seed: nothing here draws random numbers. The routines' Rcpp wrappers
    # do seed R's generator in a fresh worker, which future would otherwise
    # report as random-number use.
    future.apply::future_lapply(jobs, cohort_job, fun = fun, progress = progress,
                                unit = unit, ..., future.seed = NULL,
                                future.packages = "tarnWeave",
                                future.chunk.size = if (is.null(per_worker)) 1L,
                                future.scheduling = if (is.null(per_worker)) 1 else per_worker)
  } else {
    lapply(jobs, cohort_job, fun = fun, progress = progress, unit = unit, ...)
  }
}

cohort_job <- function(job, fun, progress, unit, ...) {
  out <- fun(job$task, ...)
  if (!is.null(progress)) progress(message = paste(unit, job$id))
  out
}

# A progressor keeps the frame it is made in; made here, that frame holds a
# count, not the cohort that every future would then carry along.
cohort_progress <- function(steps) {
  if (!steps || !requireNamespace("progressr", quietly = TRUE)) return(NULL)
  progressr::progressor(steps = steps, on_exit = FALSE)
}
