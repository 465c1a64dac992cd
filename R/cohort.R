# Cohorts: the user functions take `image =` (one id per point) and hand the
# checked inputs here. Each image is its own pattern, computed by the same
# single-image worker as a call without images, so the values cannot depend
# on where the images run. future::plan() decides that; progressr reports
# one step per image, named by the image. Under a sequential plan, or
# without future, the images run here in turn.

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
  hulls <- cohort_map(function(k) {
    at <- groups[[k]]
    list(x = x[at], y = y[at], id = names(groups)[k])
  }, hull_of_image, concavity = concavity, min_edge_length = min_edge_length,
  window = window, ids = names(groups))
  names(hulls) <- names(groups)
  hulls
}

hull_of_image <- function(task, concavity, min_edge_length, window) {
  hull_ring(task$x, task$y, concavity, min_edge_length, window, task$id)
}


# Runs fun(task, ...) for every task, one progress step per task, named by
# its id after `unit` ("image A"), and returns the results in the order of
# the tasks. `tasks` is a list, or a function of k making the k-th task
# when it is about to run (so that a cohort is not held twice in memory;
# `ids` then gives their number). Under a sequential plan (or without
# future) the tasks run here in turn. Under any other plan each task is one
# future, made with its data in its call, so that a worker gets one message
# and the caller is never held up by exports; with `per_worker`, about that
# many futures per worker, each taking a run of consecutive tasks, for many
# short tasks, whose futures' own costs would add up.
#
# Per-point values: `table`, a function making the double array of points
# x values (its first dimension) that the tasks' values go into, and
# `rows`, the rows of each task's points in it. The table is made once the
# first tasks are under way. A task run here gets `table` and `rows` and
# writes its values straight into the table; away, its result carries them
# as `block` (its points x values), written into the table as it arrives.
# The results then come back without `block`, as
# list(parts = <results>, table = <table>).
#
# `after`, a function of `failed` (TRUE after an error), runs where a run of
# tasks ran, at its end (for work the tasks leave going, such as writes);
# its error is the run's.
cohort_map <- function(tasks, fun, ..., ids = names(tasks), unit = "image",
                       per_worker = NULL, table = NULL, rows = NULL,
                       after = NULL) {
  make_task <- if (is.function(tasks)) tasks else function(k) tasks[[k]]
  n <- if (is.function(tasks)) length(ids) else length(tasks)
  if (is.null(ids)) ids <- seq_len(n)
  progress <- cohort_progress(n)
  step <- list(progress = progress, unit = unit)
  if (cohort_here()) {
    return(map_here(n, make_task, fun, list(...), ids, step, table, rows, after))
  }
  map_away(n, make_task, fun, list(...), ids, step, per_worker, table, rows,
           after)
}

cohort_here <- function() {
  !requireNamespace("future", quietly = TRUE) ||
    inherits(future::plan(), "sequential")
}

map_here <- function(n, make_task, fun, args, ids, step, make_table, rows,
                     after = NULL) {
  table <- if (!is.null(make_table)) make_table()
  out <- vector("list", n)
  if (!is.null(after)) {
    done <- FALSE
    on.exit(if (!done) after(failed = TRUE))
  }
  for (k in seq_len(n)) {
    task <- make_task(k)
    into <- if (!is.null(table)) list(table = quote(table), rows = rows[[k]])
    out[[k]] <- do.call(fun, c(list(quote(task)), args, into))
    progress_step(step, ids[[k]])
  }
  if (!is.null(after)) {
    after(failed = FALSE)
    done <- TRUE
  }
  if (is.null(table)) out else list(parts = out, table = table)
}

progress_step <- function(step, id) {
  if (!is.null(step$progress)) step$progress(message = paste(step$unit, id))
}

map_away <- function(n, make_task, fun, args, ids, step, per_worker, make_table,
                     rows, after = NULL) {
  workers <- future::nbrOfWorkers()
  runs <- task_runs(n, if (!is.null(per_worker) && is.finite(workers)) {
    ceiling(per_worker * workers)
  })
  futures <- vector("list", length(runs))
  launch <- function(r) {
    at <- runs[[r]]
    job <- list(tasks = lapply(at, make_task), ids = ids[at],
                owner = list(pid = Sys.getpid(), host = Sys.info()[["nodename"]]))
    # No seed: nothing here draws random numbers. The routines' Rcpp
    # wrappers do seed R's generator in a fresh worker, which future would
    # otherwise report as random-number use.
    futures[[r]] <<- future::future(
      as.call(list(cohort_job, job, fun, step, args, after)),
      substitute = FALSE, globals = FALSE, packages = "tarnWeave", seed = NULL)
  }
  # One run per worker in flight. A result is taken as soon as it is in,
  # and its worker gets the next run at once.
  ahead <- if (is.finite(workers)) min(length(runs), max(1L, as.integer(workers))) else
    length(runs)
  pending <- integer(0)
  # An interrupt or an error leaves the other runs busy on their workers:
  # they are stopped, so that the next call does not wait for them.
  finished <- FALSE
  on.exit(if (!finished) stop_workers(futures[pending]), add = TRUE)
  for (r in seq_len(ahead)) {
    launch(r)
    pending <- c(pending, r)
  }
  table <- if (!is.null(make_table)) make_table()
  columns <- if (!is.null(table)) length(table) %/% max(1, dim(table)[1])
  out <- vector("list", n)
  in_flight <- function(r) {
    name <- function(q) {
      paste(step$unit, unlist(lapply(q, function(v) ids[runs[[v]]])),
            collapse = ", ")
    }
    others <- setdiff(pending, r)
    paste0(name(r), if (length(others)) paste0(" (also in flight: ",
                                               name(others), ")"))
  }
  while (length(pending)) {
    r <- first_done(futures, pending)
    if (is.null(r)) next
    parts <- tryCatch(future::value(futures[[r]]), FutureError = function(e) {
      abort_lost_worker(e, in_flight(r))
    })
    futures[r] <- list(NULL)
    pending <- pending[pending != r]
    if (ahead < length(runs)) {
      ahead <- ahead + 1L
      launch(ahead)
      pending <- c(pending, ahead)
    }
    for (j in seq_along(parts)) {
      k <- runs[[r]][j]
      part <- parts[[j]]
      if (!is.null(table)) part <- put_block(part, table, rows[[k]], columns)
      out[k] <- list(part)
    }
  }
  finished <- TRUE
  if (is.null(table)) out else list(parts = out, table = table)
}

# A worker that died (killed, out of memory) takes its tasks with it;
# future's own message names neither them nor the others then in flight.
abort_lost_worker <- function(e, in_flight) {
  abort("a worker was lost while computing ", in_flight, " (",
        conditionMessage(e), "); their results are lost: run the call ",
        "again, with fewer workers or less memory per worker if they ran ",
        "out", kind = "worker")
}

# Stops the workers still busy on these futures, and gives the plan fresh
# ones in their place: the multisession workers by killing them (a busy
# worker reads no message to stop), forked ones by signalling them. Workers
# of other plans (a cluster the user made, a scheduler's jobs) are not
# ours to stop; they finish their tasks and their results are dropped.
stop_workers <- function(futures) {
  futures <- Filter(Negate(is.null), futures)
  if (!length(futures)) return(invisible(FALSE))
  restart <- FALSE
  for (f in futures) {
    if (inherits(f, "MultisessionFuture") &&
        requireNamespace("parallelly", quietly = TRUE)) {
      node <- tryCatch(f$workers[[f$node]], error = function(e) NULL)
      if (!is.null(node)) {
        try(parallelly::killNode(node), silent = TRUE)
        restart <- TRUE
      }
    } else if (inherits(f, "MulticoreFuture")) {
      pid <- tryCatch(f$job$pid, error = function(e) NULL)
      if (is.numeric(pid)) tools::pskill(pid, tools::SIGKILL)
      # Collect the child, so that the plan counts its core as free.
      try(future::resolved(f), silent = TRUE)
    }
  }
  if (restart) {
    # Setting the same plan again stops its cluster and starts a new one.
    stack <- future::plan("list")
    try(future::plan(stack, substitute = FALSE), silent = TRUE)
  }
  invisible(TRUE)
}

# Tasks 1..n in `count` runs of consecutive tasks, their sizes differing
# by at most one; one task a run when count is NULL.
task_runs <- function(n, count = NULL) {
  if (is.null(count) || count >= n) return(as.list(seq_len(n)))
  unname(split(seq_len(n), cut(seq_len(n), max(1, count), labels = FALSE)))
}

# The first of the pending futures found done, or NULL after a short wait.
# All are asked without waiting first; then the oldest as future asks (on a
# connection, waiting a moment for its answer). Where asking does not wait,
# a pause keeps the loop from spinning.
first_done <- function(futures, pending) {
  start <- proc.time()[["elapsed"]]
  # A future whose worker is gone counts as done: its value says why.
  done <- function(k, ...) {
    tryCatch(future::resolved(futures[[k]], ...),
             FutureError = function(e) TRUE)
  }
  for (k in pending) {
    if (done(k, timeout = 0)) return(k)
  }
  if (done(pending[1])) return(pending[1])
  if (proc.time()[["elapsed"]] - start < 0.005) Sys.sleep(0.005)
  NULL
}

# What a worker runs: fun on each task of its run, by name so that an
# error's call does not carry the data. Returns the list of the run's
# results.
cohort_job <- function(job, fun, step, args, after = NULL) {
  out <- vector("list", length(job$tasks))
  if (!is.null(after)) {
    done <- FALSE
    on.exit(if (!done) after(failed = TRUE))
  }
  for (j in seq_along(job$tasks)) {
    # A worker whose session has gone (killed, or ended while this run was
    # busy) has no one to give its results to: it stops at the next task.
    if (owner_gone(job$owner)) quit(save = "no", status = 1)
    task <- job$tasks[[j]]
    job$tasks[j] <- list(NULL)
    out[j] <- list(do.call(fun, c(list(quote(task)), args)))
    progress_step(step, job$ids[[j]])
  }
  if (!is.null(after)) {
    after(failed = FALSE)
    done <- TRUE
  }
  out
}

owner_gone <- function(owner) {
  if (is.null(owner) || Sys.getpid() == owner$pid ||
      .Platform$OS.type != "unix" ||
      !identical(Sys.info()[["nodename"]], owner$host)) {
    return(FALSE)
  }
  # Signal 0 only asks whether the process is there.
  !isTRUE(tools::pskill(owner$pid, 0L))
}

# An image's block into its rows of the table, from the result or from the
# file it names (let go once read); the result keeps the rest.
put_block <- function(part, table, rows, columns) {
  if (!is.null(part$block_file)) {
    if (columns) readPointBlockR(table, part$block_file, 0, rows, columns)
    unlink(part$block_file)
    part$block_file <- NULL
  } else if (columns) {
    putPointBlockR(table, part$block, rows, columns)
  }
  part$block <- NULL
  part
}

# A progressor keeps the frame it is made in; made here, that frame holds a
# count, not the cohort that every future would then carry along.
cohort_progress <- function(steps) {
  if (!steps || !requireNamespace("progressr", quietly = TRUE)) return(NULL)
  progressr::progressor(steps = steps, on_exit = FALSE)
}
