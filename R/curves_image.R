# The local curves of checked points: one image at a time, by the same
# worker whether or not the points form a cohort, so the values cannot
# depend on where an image runs.

#' Local curves of checked points and parameters
#'
#' @param pts Points from `read_curve_points()` and `finish_curve_points()`.
#' @param params Parameters from `read_curve_params()`.
#' @return A `"local_curves"` object.
#' @noRd
curves_of_points <- function(pts, params, file = NULL) {
  if (!is.null(file)) return(curves_to_file(pts, params, file))
  if (is.null(pts$image)) {
    # Straight into the result: an array taken out of a list and given its
    # dimnames would be copied whole.
    value <- curve_table(pts, params)
    part <- curves_of_image(image_task(pts, NULL, pts$window, params), params,
                            table = value, rows = seq_along(pts$x))
    warn_outside(part$n_outside)
    return(curves_result(pts, params, value, part, pts$window))
  }
  handoff <- start_handoff(length(pts$ids))
  if (!is.null(handoff)) {
    on.exit(unlink(handoff$dir, recursive = TRUE), add = TRUE)
    on.exit(release_block_buffer(handoff$owner), add = TRUE)
  }
  done <- cohort_map(function(k) {
    task <- image_task(pts, pts$groups[[k]], pts$windows[[k]], params)
    task$handoff <- handoff_task(handoff, k)
    task
  }, curves_of_image_away, params = strip_factor(params), ids = pts$ids,
  table = function() curve_table(pts, params), rows = unname(pts$groups),
  after = if (!is.null(handoff)) finish_block_writes)
  combine_image_curves(pts, params, done$parts, done$table)
}

# Where the images run on workers, each one's block comes back through a
# file of its own in a directory of this session's: written past the page
# cache while the worker goes on, and read from there straight into its
# rows of the result, which future's connection would instead bring in one
# block after another to be unpacked and then copied. NULL where the
# images run here.
start_handoff <- function(n_tasks) {
  if (cohort_here()) return(NULL)
  dir <- tempfile("tarnweave-blocks-")
  if (!dir.create(dir)) return(NULL)
  workers <- future::nbrOfWorkers()
  dir <- normalizePath(dir)
  list(dir = dir, host = Sys.info()[["nodename"]],
       owner = list(dir = dir, pid = Sys.getpid()),
       last_kept = n_tasks - if (is.finite(workers)) workers else n_tasks)
}

handoff_task <- function(handoff, k) {
  if (is.null(handoff)) return(NULL)
  list(path = file.path(handoff$dir, sprintf("block-%06d", k)), host = handoff$host,
       owner = handoff$owner, keep = k <= handoff$last_kept)
}

# An image's curves on a worker: into a file of the handoff where the
# worker can reach this session's directory (the same machine), else in
# the result as usual.
curves_of_image_away <- function(task, params, table = NULL, rows = NULL) {
  h <- task$handoff
  if (!is.null(table) || is.null(h) ||
      !identical(Sys.info()[["nodename"]], h$host) || !dir.exists(dirname(h$path))) {
    return(curves_of_image(task, params, table, rows))
  }
  n <- length(task$x)
  shape <- c(if (is.null(params$columns)) task$lab$n_labels else
    length(params$columns), params$n_bins)
  done <- FALSE
  on.exit(if (!done) release_block_buffer(h$owner))
  table <- block_buffer_table(h$owner, n, shape)
  part <- curves_of_image(task, params, table = table, rows = seq_len(n))
  finish_block_write()
  columns <- prod(shape)
  if (n * columns > 0) {
    started <- createBlockFileR(h$path, n * columns * 8) &&
      identical(blockWriteStartR(block_buffer_writer(), h$path, 0, table, n,
                                 columns), "ok")
    if (!started) {
      unlink(h$path)
      part$block <- array(matrix(table, ncol = columns)[seq_len(n), , drop = FALSE],
                          c(n, shape))
      done <- TRUE
      return(part)
    }
    block_buffer$writing <- h$path
  }
  block_buffer$keep <- h$keep
  part$block_file <- h$path
  done <- TRUE
  part
}

# The curves written to `file` (checked), each image's block by whoever
# computes it; the result read back from there.
curves_to_file <- function(pts, params, file) {
  partial <- start_result_dir(file)
  finished <- FALSE
  on.exit(if (!finished) unlink(partial, recursive = TRUE), add = TRUE)
  owner <- list(dir = partial, pid = Sys.getpid())
  on.exit(release_block_buffer(owner), add = TRUE)
  # Runs of a few images per future (see file_run_length); the runs but
  # the last of every worker keep their buffer for the next.
  n_tasks <- length(pts$ids)
  workers <- if (is.null(pts$image) || cohort_here()) 1L else future::nbrOfWorkers()
  if (!is.finite(workers)) workers <- n_tasks
  per_worker <- max(1, n_tasks / (file_run_length * workers))
  last_kept <- n_tasks - workers * file_run_length
  task_of <- function(k, at, window) {
    task <- image_task(pts, at, window, params)
    task$block_path <- file.path(partial, block_name(k))
    task$buffer <- list(owner = owner, keep = k <= last_kept,
                        overlap = !is.null(pts$image))
    task
  }
  if (is.null(pts$image)) {
    part <- curves_of_image_to_file(task_of(1L, NULL, pts$window), params)
    finish_block_writes()
    warn_outside(part$n_outside)
    object <- curves_result(pts, params, NULL, part, pts$window)
    parts <- list(part)
  } else {
    parts <- cohort_map(function(k) task_of(k, pts$groups[[k]], pts$windows[[k]]),
                        curves_of_image_to_file, params = strip_factor(params),
                        ids = pts$ids, per_worker = per_worker,
                        after = finish_block_writes)
    object <- combine_image_curves(pts, params, parts, NULL)
  }
  columns <- curve_columns(params, pts$lab)
  record <- list(
    object = object,
    arrays = list(value = array_record(
      lapply(seq_along(parts), block_name), lapply(parts, `[[`, "block_dim"),
      list(pts$names, pts$lab$names[columns], radius_names(params$radii)))),
    rows = if (!is.null(pts$image)) block_rows(pts$groups))
  finish_result_dir(partial, file, record, pts$groups)
  finished <- TRUE
  open_record(file, record)
}

# The image's values go into a buffer kept for the call and from there into
# the file: a new vector of a block's size would cost a good part of the
# image's time (its memory is handed over page by page), a kept one is
# written over. The write goes on while the next image is computed; the
# run's end (finish_block_writes()) waits for the last.
curves_of_image_to_file <- function(task, params) {
  n <- length(task$x)
  shape <- c(if (is.null(params$columns)) task$lab$n_labels else
    length(params$columns), params$n_bins)
  owner <- task$buffer$owner
  done <- FALSE
  on.exit(if (!done) release_block_buffer(owner))
  table <- block_buffer_table(owner, n, shape)
  part <- curves_of_image(task, params, table = table, rows = seq_len(n))
  finish_block_write()
  # One image alone has nothing to overlap: its write needs no second copy.
  if (task$buffer$overlap) {
    write_block(table, task$block_path, c(n, shape), writer = block_buffer_writer())
    block_buffer$writing <- task$block_path
  } else {
    write_block(table, task$block_path, c(n, shape))
  }
  block_buffer$keep <- task$buffer$keep
  part$block_dim <- c(n, shape)
  done <- TRUE
  part
}

# Images a future takes on file: a few, so that each one's write overlaps
# the next one's computation (only the run's last write is waited for),
# while the runs stay short enough to share out.
file_run_length <- 4L

# The inputs of one image: the points `at` (all when NULL) and their window.
# A worker gets what it computes with: the coordinates, label codes (or
# memberships) and weights, without names or the labels' factor.
image_task <- function(pts, at, window, params) {
  factor <- params$area_factor
  if (is.null(at)) {
    return(list(x = pts$x, y = pts$y, lab = pts$lab, weights = pts$weights,
                window = window, area_factor = factor,
                intensity = pts$intensity))
  }
  id <- as.character(pts$image[at[1]])
  task <- list(x = pts$x[at], y = pts$y[at], lab = task_labels(pts$lab, at),
       weights = pts$weights[at], window = window, id = id,
       area_factor = if (is.matrix(factor)) factor[at, , drop = FALSE] else factor,
       intensity = if (!is.null(pts$intensity)) pts$intensity[at, , drop = FALSE])
  # An intensity's messages name the point by its place among all points.
  if (!is.null(pts$intensity)) task$rows <- at
  task
}

#' The curves of one image
#'
#' Points outside the window take no part: their values are `NA`, and they
#' count neither for other points nor in the rates.
#'
#' @param table,rows `NULL`, or a cohort's points x labels x bins table and
#'   the rows of the image's points in it: the values are then written
#'   there, in place.
#' @return A list: `block`, the points x labels x bins values as a double
#'   array without dimnames (the cheapest form to move from a worker;
#'   `NULL` when written into `table`), the flags `point_used`, `bin_used`,
#'   `label_used`, and the `area`, `label_rate` and `n_outside` of the
#'   image.
#' @noRd
curves_of_image <- function(task, params, table = NULL, rows = NULL) {
  image <- image_pattern(task, params)
  work <- image$work
  expected <- image_rate(work, params, task$window)
  weights <- if (is.null(work$weights)) rep(1, length(work$x)) else work$weights
  keep <- image$keep
  res <- run_curves(work$x, work$y, work$lab, params$breaks, params$radii,
                    weights, expected$rate, image$factor, params$transform,
                    params$complete, params$include_self, table,
                    if (is.null(keep)) rows else rows[keep], params$columns)
  block <- res$value
  point_used <- res$cell
  n_columns <- if (is.null(params$columns)) work$lab$n_labels else
    length(params$columns)
  if (!is.null(keep)) {
    n <- image$n
    columns <- n_columns * params$n_bins
    if (is.null(table)) {
      block <- array(NA_real_, c(n, n_columns, params$n_bins))
      block[keep, , ] <- res$value
    } else if (columns > 0) {
      # Not rows[-keep]: with every point outside, keep is empty and that
      # would select no row at all.
      putPointBlockR(table, rep(NA_real_, (n - length(keep)) * columns),
                     rows[!seq_along(rows) %in% keep], columns)
    }
    point_used <- logical(n)
    point_used[keep] <- res$cell
  }
  rate <- expected$rate
  if (!is.null(params$columns)) rate <- rate[params$columns]
  list(block = block, point_used = point_used, bin_used = res$bin,
       label_used = res$type, area = expected$area,
       label_rate = rate, n_outside = image$n_outside)
}

#' The points of a task inside its window, and their factors
#'
#' A task may hold only its coordinates, window and factor.
#' @return A list: `work`, the task's points inside the window (all when
#'   `keep` is `NULL`, else those at `keep`), with their intensities folded
#'   into what they contribute, `n` the number of points of the task,
#'   `n_outside`, and the `factor` of the points of `work` (`NULL`, one
#'   number or a matrix).
#' @noRd
image_pattern <- function(task, params) {
  n <- length(task$x)
  inside <- if (!is.null(task$window)) points_in_window(task$x, task$y, task$window)
  check_some_inside(inside, task)
  keep <- if (!is.null(inside) && !all(inside)) which(inside)
  work <- if (is.null(keep)) task else subset_task(task, keep)
  work <- fold_intensity(work, keep)
  factor <- if (params$edge_correction) {
    edge_factor(work$x, work$y, params$radii, task$window, params$n_segments)
  } else {
    work$area_factor
  }
  list(work = work, keep = keep, n = n,
       n_outside = if (is.null(keep)) 0L else n - length(keep), factor = factor)
}

#' The area and label rates of an image's points inside its window
#' @noRd
image_rate <- function(work, params, window) {
  area <- if (!is.null(params$area)) params$area else window_area(window)
  if (is.null(area)) area <- NA_real_
  rate <- params$label_rate
  if (is.null(rate)) rate <- label_totals(work$lab, work$weights) / area
  list(area = area, rate = rate)
}

subset_task <- function(task, at) {
  task$x <- task$x[at]
  task$y <- task$y[at]
  if (!is.null(task$lab)) task$lab <- subset_labels(task$lab, at)
  if (!is.null(task$weights)) task$weights <- task$weights[at]
  if (is.matrix(task$area_factor)) {
    task$area_factor <- task$area_factor[at, , drop = FALSE]
  }
  if (!is.null(task$intensity)) {
    task$intensity <- task$intensity[at, , drop = FALSE]
  }
  task
}

# Every point of an image outside its window is no pattern but a window in
# other units, or of another image: all its values would be NA.
check_some_inside <- function(inside, task) {
  if (!length(inside) || any(inside)) return(invisible(TRUE))
  extent <- function(x, y) {
    sprintf("x %s to %s, y %s to %s", format(min(x), digits = 4),
            format(max(x), digits = 4), format(min(y), digits = 4),
            format(max(y), digits = 4))
  }
  rings <- window_list(task$window)
  abort("no point ", if (!is.null(task$id)) paste0("of image '", task$id, "' "),
        "lies inside its window: the points span ", extent(task$x, task$y),
        ", the window ", extent(unlist(lapply(rings, `[[`, "x")),
                                unlist(lapply(rings, `[[`, "y"))),
        "; are they in the same units?", arg = "window", kind = "window")
}

warn_outside <- function(n_outside) {
  if (n_outside > 0) {
    warn(n_outside, if (n_outside == 1) " point lies" else " points lie",
         " outside the window (or in a hole): left out, with NA values",
         arg = "window", kind = "outside")
  }
}

# With `table`, the values go straight into its `rows` and `value` is NULL.
# With `columns`, only those labels count as neighbours, each its column.
run_curves <- function(x, y, lab, breaks, radii, weights, label_rate,
                       area_factor, transform, complete, include_self,
                       table = NULL, rows = NULL, columns = NULL) {
  # A 0 x 0 factor stands for 1 everywhere, without the n x bins matrix.
  factor <- if (is.null(area_factor)) matrix(0, 0, 0) else if
    (is.matrix(area_factor)) area_factor else
      matrix(area_factor, length(x), length(breaks) - 1L)
  labels <- if (lab$members) membership_rows(lab$matrix) else lab$codes
  mode <- if (complete) "complete" else "used_only"
  n_labels <- lab$n_labels
  column <- integer(0)
  if (!is.null(columns)) {
    column <- integer(n_labels)
    column[columns] <- seq_along(columns)
    n_labels <- length(columns)
    label_rate <- label_rate[columns]
  }
  if (!is.null(table)) {
    return(localCurvesIntoR(table, rows, x, y, labels, n_labels, breaks,
                            radii, weights, label_rate, factor, mode,
                            transform, include_self, column))
  }
  localCurvesRequestR(x, y, labels, n_labels, breaks, radii, weights,
                      label_rate, factor, mode, transform, include_self, column)
}

# Share of each point's disc polygon inside the window, one column per
# radius. A zero radius has no polygon to share; it keeps the factor 1.
edge_factor <- function(x, y, radii, window, n_segments) {
  factor <- discWindowShareR(x, y, radii, n_segments, window_list(window))
  factor[, radii == 0] <- 1
  factor
}

# The result's table: points x labels x bins, with its dimnames (set while
# nothing else refers to it, so in place), its values left for the images
# to write.
curve_table <- function(pts, params) {
  columns <- curve_columns(params, pts$lab)
  value <- pointTableR(as.integer(c(length(pts$x), length(columns),
                                    params$n_bins)))
  dimnames(value) <- list(pts$names, pts$lab$names[columns],
                          radius_names(params$radii))
  value
}

#' A local curves result from the shaped values and the parts that made them
#' @noRd
curves_result <- function(pts, params, value, part, window, image = NULL) {
  lab <- pts$lab
  bins <- radius_names(params$radii)
  point_used <- part$point_used
  names(point_used) <- pts$names
  new_local_curves(
    list(value = value, point_used = point_used,
         bin_used = stats::setNames(part$bin_used, bins),
         label_used = stats::setNames(part$label_used,
                                      lab$names[curve_columns(params, lab)])),
    own_label = lab$own, breaks = params$breaks, radii = params$radii,
    transform = params$transform, complete = params$complete,
    image = pts$image, x = pts$x, y = pts$y,
    edge_correction = if (params$edge_correction) "share" else "none",
    n_segments = params$n_segments, area = part$area,
    label_rate = part$label_rate, n_outside = part$n_outside, window = window,
    intensity = !is.null(pts$intensity), columns = params$columns,
    images = pts$images)
}

# The parts of a cohort, whose values are in the table already.
combine_image_curves <- function(pts, params, parts, value) {
  n <- length(pts$x)
  point_used <- logical(n)
  bin_used <- logical(params$n_bins)
  columns <- curve_columns(params, pts$lab)
  label_used <- logical(length(columns))
  for (k in seq_along(parts)) {
    at <- pts$groups[[k]]
    point_used[at] <- parts[[k]]$point_used
    bin_used <- bin_used | parts[[k]]$bin_used
    label_used <- label_used | parts[[k]]$label_used
  }
  n_outside <- sum(vapply(parts, `[[`, integer(1), "n_outside"))
  warn_outside(n_outside)
  area <- vapply(parts, `[[`, numeric(1), "area")
  rate <- matrix(as.double(unlist(lapply(parts, `[[`, "label_rate"))),
                 length(parts), length(columns), byrow = TRUE,
                 dimnames = list(image = pts$ids, label = pts$lab$names[columns]))
  names(area) <- pts$ids
  curves_result(pts, params, value,
                list(point_used = point_used, bin_used = bin_used,
                     label_used = label_used, area = area, label_rate = rate,
                     n_outside = n_outside),
                window = pts$windows)
}

# Names of radii and bin edges: as many significant digits as tell
# neighbouring values apart (at least 6, at most 17), each formatted on its
# own so that names are not padded ("5", not " 5").
radius_names <- function(r) {
  if (!length(r)) return(character(0))
  for (digits in 6:17) {
    names <- sprintf("%.*g", digits, r)
    distinct <- r[-1] == r[-length(r)] | names[-1] != names[-length(names)]
    if (all(distinct)) break
  }
  names
}
