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
  # The error says what failed; base R's warning would say it again.
  if (!suppressWarnings(dir.create(partial))) {
    abort("cannot create a directory beside 'file': ", partial, arg = "file")
  }
  partial
}

block_name <- function(k) sprintf("block-%06d.h5", k)

# One block into its own HDF5 file, as one contiguous, uncompressed dataset
# (nothing to gain from chunks: reads take rows of every column). `block`
# holds the values in the first dims[1] rows of a column-major double or
# integer table, which may have more rows (a buffer kept from a larger
# image). An empty block has no dataset; its dimensions are in the record.
write_block <- function(block, path, dims = dim(block), writer = NULL) {
  if (!prod(dims)) return(invisible())
  if (!write_block_at(block, path, dims, writer)) {
    if (length(block) != prod(dims)) {
      block <- array(block, c(length(block) %/% prod(dims[-1]), dims[-1]))
      block <- block[seq_len(dims[1]), , , drop = FALSE]
    }
    dim(block) <- dims
    unlink(path)
    rhdf5::h5createFile(path)
    rhdf5::h5createDataset(path, "value", dims, storage.mode = storage.mode(block),
                           chunk = NULL, level = 0)
    rhdf5::h5write(block, path, "value")
    rhdf5::h5closeAll()
  }
  invisible()
}

# A mark written by the HDF5 library at the first element of a new dataset,
# to find where its data lies in the file.
block_marks <- list(double = -3.141592653589793e-290, integer = -1585315853L)

# The HDF5 library lays out the file (its metadata, and the dataset's space
# allocated, unfilled) and the values are then written into that space
# straight from `block`: the library's own write goes through the page
# cache and, on a large result, is held to the rate of its write-back.
# FALSE, having written nothing that counts, where this cannot be done:
# the caller then writes the block through the library. With a `writer`
# (idle), the values are only handed to it: finish_block_writes() waits.
write_block_at <- function(block, path, dims, writer = NULL) {
  type <- storage.mode(block)
  if (.Platform$endian != "little" || !type %in% names(block_marks)) return(FALSE)
  mark <- block_marks[[type]]
  size <- if (type == "double") 8 else 4
  # Handles closed in the reverse order, also on an error.
  open <- list()
  close_all <- function() {
    for (h in rev(open)) try(h$close(h$id), silent = TRUE)
    open <<- list()
  }
  on.exit(close_all())
  keep <- function(id, close) {
    open[[length(open) + 1L]] <<- list(id = id, close = close)
    id
  }
  fid <- keep(rhdf5::H5Fcreate(path, "H5F_ACC_EXCL"), rhdf5::H5Fclose)
  sid <- keep(rhdf5::H5Screate_simple(dims), rhdf5::H5Sclose)
  dcpl <- keep(rhdf5::H5Pcreate("H5P_DATASET_CREATE"), rhdf5::H5Pclose)
  rhdf5::H5Pset_layout(dcpl, "H5D_CONTIGUOUS")
  # Every value is written below: a fill would only cost a pass.
  rhdf5::H5Pset_fill_time(dcpl, "H5D_FILL_TIME_NEVER")
  rhdf5::H5Pset_obj_track_times(dcpl, FALSE)
  did <- keep(rhdf5::H5Dcreate(fid, "value",
                               if (size == 8) "H5T_IEEE_F64LE" else "H5T_STD_I32LE",
                               sid, dcpl = dcpl), rhdf5::H5Dclose)
  mem <- keep(rhdf5::H5Screate_simple(1), rhdf5::H5Sclose)
  # The first write allocates the dataset's whole space, and closing the
  # file sets its length (a file lengthened by a write at its end instead
  # would make every direct write into it wait until done, on ext4).
  rhdf5::H5Sselect_hyperslab(sid, start = rep(1, length(dims)),
                             count = rep(1, length(dims)))
  rhdf5::H5Dwrite(did, mark, h5spaceMem = mem, h5spaceFile = sid)
  close_all()
  bytes <- prod(dims) * size
  # The space is the last thing in a file of one dataset; the mark says
  # whether it is where it should be.
  offset <- file.size(path) - bytes
  found <- offset >= 0 && identical(
    readBytesAtR(path, offset, size),
    writeBin(mark, raw(), size = size, endian = "little"))
  if (!found) return(FALSE)
  if (!is.null(writer)) {
    return(identical(blockWriteStartR(writer, path, offset, block, dims[1],
                                      prod(dims[-1])), "ok"))
  }
  identical(writeBlockAtR(path, offset, block, dims[1], prod(dims[-1]),
                          direct = TRUE), "ok")
}

# A session's table for the blocks of one call (its `owner`: the call's
# directory and the pid of the session making it), kept from one
# image to the next: rows x shape, at least as many rows as asked; and its
# writer, whose write of one image goes on while the next is computed. A
# table of another call or shape, or too small, is let go first.
block_buffer <- new.env(parent = emptyenv())

block_buffer_table <- function(owner, rows, shape) {
  b <- block_buffer
  if (!identical(b$owner, owner)) release_block_buffer()
  if (!identical(b$shape, shape) || !isTRUE(b$rows >= rows)) {
    # The writer holds its own copy of what it writes: the old table can go.
    b$table <- NULL
    b$table <- pointTableR(as.integer(c(rows, shape)))
    b$owner <- owner
    b$shape <- shape
    b$rows <- rows
  }
  b$table
}

block_buffer_writer <- function() {
  if (is.null(block_buffer$writer)) block_buffer$writer <- blockWriterR()
  block_buffer$writer
}

# Waits for the write in flight, if any; its failure is an error naming the
# block's file.
finish_block_write <- function() {
  b <- block_buffer
  if (!is.null(b$writing)) {
    path <- b$writing
    b$writing <- NULL
    blockWriteFinishR(b$writer, path)
  }
  invisible()
}

# At the end of a run of images: their writes finished, the table let go
# unless the run's last image said another run will follow here. After a
# failure, only waits and lets go.
finish_block_writes <- function(failed = FALSE) {
  if (failed) {
    try(finish_block_write(), silent = TRUE)
    return(release_block_buffer())
  }
  keep <- isTRUE(block_buffer$keep)
  ok <- FALSE
  on.exit(if (!ok || !keep) release_block_buffer())
  finish_block_write()
  ok <- TRUE
  invisible()
}

# Lets the table and writer go (only if they are `owner`'s, when given),
# once the writer's write is over. A worker, idle until its next task,
# gives their memory back at once.
release_block_buffer <- function(owner = NULL) {
  b <- block_buffer
  if (is.null(owner) || identical(b$owner, owner)) {
    try(finish_block_write(), silent = TRUE)
    if (!is.null(b$writer)) blockWriterFreeR(b$writer)
    away <- !is.null(b$table) && !identical(b$owner$pid, Sys.getpid())
    rm(list = ls(b), envir = b)
    if (away) gc(verbose = FALSE)
  }
  invisible()
}

# The record beside the blocks, then the marker, then the rename: only a
# directory that holds all three is ever at `file`. `groups`, when given,
# are the points of each image, named by its id.
finish_result_dir <- function(partial, file, record, groups = NULL) {
  # Uncompressed: the record holds the coordinates, and gzip would take
  # seconds over them. The points' image ids as codes: millions of strings
  # take long to write one by one.
  ids <- record$object$image
  if (is.character(ids)) {
    record$object["image"] <- list(NULL)
    record$image_ids <- if (!is.null(groups)) {
      codes <- integer(length(ids))
      for (k in seq_along(groups)) codes[groups[[k]]] <- k
      list(levels = names(groups), codes = codes)
    } else {
      levels <- unique(ids)
      list(levels = levels, codes = match(ids, levels))
    }
  }
  # In this machine's byte order (readRDS() reads either): the coordinates
  # are written as they are, not swapped one by one.
  out <- file(file.path(partial, "result.rds"), "wb")
  serialize(record, out, xdr = FALSE)
  close(out)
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
