# Per-point results on disk: each image's block is written, by whoever
# computes it (this session or a future's worker), into an HDF5 file of its
# own under a directory, and the result's values are a DelayedArray over
# those files. Nothing of a block passes through this session. The
# directory is built under a temporary name and renamed once complete, with
# a marker written last, so that a run that fails or is interrupted never
# leaves a directory that reads as a finished result.

file_format <- "tarnWeave per-point result 1"

# The checked `file`: one path where nothing is yet, in a directory that
# exists, with HDF5Array and rhdf5 at hand.
check_result_file <- function(file, arg = "file") {
  if (is.null(file)) return(NULL)
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file)) {
    abort("'", arg, "' must be one path, not ", describe(file), arg = arg,
          kind = "type")
  }
  for (pkg in c("HDF5Array", "rhdf5")) {
    if (!requireNamespace(pkg, quietly = TRUE)) {
      abort("'", arg, "' needs the package ", pkg, " (Bioconductor), which ",
            "is not installed", arg = arg, kind = "dependency")
    }
  }
  file <- path.expand(file)
  if (file.exists(file)) {
    abort("'", arg, "' names a path that exists already (", file, "): give ",
          "a new one, or remove it first", arg = arg, kind = "conflict")
  }
  if (!dir.exists(dirname(file))) {
    abort("the directory of '", arg, "' does not exist: ", dirname(file),
          arg = arg)
  }
  # Absolute, so that workers with another working directory find it.
  file.path(normalizePath(dirname(file)), basename(file))
}

# A directory beside `file` to build the result in, removed again unless
# finish_result_dir() has renamed it.
start_result_dir <- function(file) {
  partial <- paste0(file, ".partial-", Sys.getpid(), "-",
                    paste(sample(c(letters, 0:9), 8, TRUE), collapse = ""))
  if (!dir.create(partial)) {
    abort("cannot create a directory beside 'file': ", partial, arg = "file")
  }
  partial
}

block_name <- function(k) sprintf("block-%06d.h5", k)

# One block into its own HDF5 file, as one contiguous, uncompressed dataset
# (nothing to gain from chunks: reads take rows of every column). An empty
# block has no dataset; its dimensions are in the record.
write_block <- function(block, path) {
  if (!length(block)) return(invisible())
  rhdf5::h5createFile(path)
  rhdf5::h5createDataset(path, "value", dim(block), storage.mode = storage.mode(block),
                         chunk = NULL, level = 0)
  rhdf5::h5write(block, path, "value")
  rhdf5::h5closeAll()
  invisible()
}

# A task's result written where it is computed: the part without its
# block, and the block's dimensions.
part_to_file <- function(part, path, field = "block") {
  block <- part[[field]]
  write_block(block, path)
  part[field] <- list(NULL)
  part$block_dim <- dim(block)
  part
}

# The record beside the blocks, then the marker, then the rename: only a
# directory that holds all three is ever at `file`.
finish_result_dir <- function(partial, file, record) {
  # Uncompressed: the record holds the coordinates, and gzip would take
  # seconds over them. The points' image ids as codes: millions of strings
  # take long to write one by one.
  ids <- record$object$image
  if (is.character(ids)) {
    levels <- unique(ids)
    record$object["image"] <- list(NULL)
    record$image_ids <- list(levels = levels, codes = match(ids, levels))
  }
  saveRDS(record, file.path(partial, "result.rds"), compress = FALSE)
  writeLines(file_format, file.path(partial, "COMPLETE"))
  if (!file.rename(partial, file)) {
    abort("cannot rename ", partial, " to 'file': ", file, arg = "file")
  }
  invisible(file)
}

# The DelayedArray of a finished result's blocks: in block order, bound
# along the points, then put in the points' order (`rows`, NULL when the
# blocks hold the points in order already) and named.
blocks_array <- function(dir, blocks, rows, dimnames, type = "double") {
  seeds <- lapply(seq_along(blocks), function(k) {
    d <- blocks[[k]]$dim
    if (prod(d) == 0) return(DelayedArray::DelayedArray(array(vector(type, 0), d)))
    HDF5Array::HDF5Array(file.path(dir, blocks[[k]]$name), "value")
  })
  value <- if (length(seeds) == 1L) seeds[[1]] else
    do.call(DelayedArray::arbind, unname(seeds))
  if (!is.null(rows)) value <- value[rows, , , drop = FALSE]
  dimnames(value) <- dimnames
  value
}

# Where each point's row is among the blocks (of the groups, in order), or
# NULL when that is its own place.
block_rows <- function(groups) {
  at <- unlist(groups, use.names = FALSE)
  if (identical(at, seq_along(at))) return(NULL)
  order(at)
}

#' Reopen a per-point result written to a file
#'
#' [local_curves()] with `file` writes each image's values into an HDF5
#' file of its own under the directory `file`, with a record of the rest of
#' the result; `read_local_curves()` reopens it, in this or another
#' session, as the same `"local_curves"` object whose `value` is a
#' `DelayedArray` over those files (with the same dimensions, dimnames and
#' point order as the result in memory). A directory that a failed or
#' interrupted call left behind is never at `file` (it is built under a
#' temporary name beside it, and removed), and one without its completion
#' marker is refused.
#'
#' @param file The directory given as `file`.
#' @return A `"local_curves"` object (see [local_curves_methods]; every
#'   method reads the values in blocks), or for a file of
#'   `relabel_test(per_point = TRUE, file = )`, its `"relabel_test"` object.
#' @seealso [local_curves()], and `HDF5Array::HDF5Array()` for the arrays.
#' @export
read_local_curves <- function(file) {
  if (missing(file)) abort_missing("file", "the directory of the result")
  if (!is.character(file) || length(file) != 1L || is.na(file)) {
    abort("'file' must be one path, not ", describe(file), arg = "file",
          kind = "type")
  }
  for (pkg in c("HDF5Array", "DelayedArray")) {
    if (!requireNamespace(pkg, quietly = TRUE)) {
      abort("reading 'file' needs the package ", pkg, ", which is not ",
            "installed", arg = "file", kind = "dependency")
    }
  }
  file <- normalizePath(path.expand(file), mustWork = FALSE)
  marker <- file.path(file, "COMPLETE")
  if (!dir.exists(file) || !file.exists(marker) ||
      !identical(readLines(marker, warn = FALSE), file_format)) {
    abort("'file' holds no finished per-point result: ", file, arg = "file")
  }
  open_record(file, readRDS(file.path(file, "result.rds")))
}

# The result of a record, its arrays over the blocks in `file`.
open_record <- function(file, record) {
  object <- record$object
  if (!is.null(record$image_ids)) {
    object["image"] <- list(record$image_ids$levels[record$image_ids$codes])
  }
  for (field in names(record$arrays)) {
    a <- record$arrays[[field]]
    object[[field]] <- blocks_array(file, a$blocks, record$rows, a$dimnames,
                                    a$type)
  }
  object$file <- file
  object
}

# What the record keeps of one array of blocks: each block's file name and
# dimensions, the dimnames and the type.
array_record <- function(names, dims, dimnames, type = "double") {
  list(blocks = lapply(seq_along(names), function(k) {
    list(name = names[[k]], dim = dims[[k]])
  }), dimnames = dimnames, type = type)
}
