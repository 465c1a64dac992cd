# Sizes refused up front: a call whose result or working set would not fit
# in the memory this machine has free stops before it starts, saying how
# much it would need, instead of running until the allocator gives up.

#' The memory a call may take, in bytes
#'
#' `getOption("tarnWeave.memory_limit")` when set (bytes; `Inf` turns the
#' check off), else the memory the system reports available
#' (`MemAvailable` of `/proc/meminfo`), else no limit.
#' @noRd
memory_limit <- function() {
  opt <- getOption("tarnWeave.memory_limit")
  if (!is.null(opt)) {
    if (!is.numeric(opt) || length(opt) != 1L || is.na(opt) || opt <= 0) {
      abort("option 'tarnWeave.memory_limit' must be one positive number of ",
            "bytes (Inf for no limit), not ", describe(opt),
            arg = "tarnWeave.memory_limit")
    }
    return(as.double(opt))
  }
  available_memory()
}

available_memory <- function() {
  read <- function(n) {
    tryCatch(readLines("/proc/meminfo", n = n, warn = FALSE),
             error = function(e) character(0), warning = function(w) character(0))
  }
  # Linux puts it third: the head of the file spares reading all of it on
  # every call.
  line <- grep("^MemAvailable:", read(4L), value = TRUE)
  if (!length(line)) line <- grep("^MemAvailable:", read(-1L), value = TRUE)
  if (!length(line)) return(Inf)
  kb <- suppressWarnings(as.numeric(gsub("[^0-9]", "", line[1])))
  if (is.na(kb)) Inf else kb * 1024
}

format_bytes <- function(bytes) {
  units <- c(GB = 1e9, MB = 1e6, kB = 1e3)
  for (u in names(units)) {
    if (bytes >= units[[u]]) {
      return(paste(format(signif(bytes / units[[u]], 3), big.mark = ","), u))
    }
  }
  paste(ceiling(bytes), "bytes")
}

#' Refuse a call whose estimate exceeds the memory limit
#'
#' @param bytes The estimate: what the result and the working set need.
#' @param what What needs it, as the message names it ("the result").
#' @param advice What to change, for the message.
#' @param arg The argument the size comes from, for the condition.
#' @noRd
check_size <- function(bytes, what, advice, arg = NULL) {
  limit <- memory_limit()
  if (is.finite(bytes) && bytes <= limit) return(invisible(bytes))
  abort(what, " would need ", format_bytes(bytes), ", more than the ",
        format_bytes(limit), " ",
        if (is.null(getOption("tarnWeave.memory_limit"))) "this machine has free"
        else "of options(tarnWeave.memory_limit)",
        "; ", advice, ", or set options(tarnWeave.memory_limit = <bytes>) ",
        "to allow more", arg = arg, kind = "size")
}

# Bytes per value: the result's double, the routine's own double and its
# extended-precision sum.
bytes_per_curve_value <- 32

# The local curves of checked points: the points x labels x bins values
# (of the largest image only, with summary = TRUE: the others are reduced
# where they run).
# With `file`, likewise only the largest image's block is ever in memory
# (on the worker that writes it); with some neighbour labels, only their
# columns are made.
check_curve_size <- function(pts, params, summary = FALSE, file = NULL) {
  per_image <- (summary || !is.null(file)) && !is.null(pts$groups)
  n <- if (per_image) max(lengths(pts$groups)) else length(pts$x)
  n_labels <- if (is.null(params$columns)) pts$lab$n_labels else
    length(params$columns)
  cells <- as.double(n) * n_labels * params$n_bins
  # With the edge correction, each point's share at each bin, twice.
  check_size(cells * bytes_per_curve_value + 16 * as.double(n) * params$n_bins,
             paste0("the curves (", n, " points x ", n_labels,
                    " labels x ", params$n_bins, " bins)"),
             "give fewer labels or bins (or 'neighbours'), or for a cohort 'file' or summary = TRUE")
}

# Pooled cross functions: per image the labels x labels x bins sums (in
# extended precision and as the estimate's intermediates), and the result
# of every image.
check_cross_size <- function(pts, params) {
  cells <- as.double(pts$lab$n_labels)^2 * params$n_bins
  images <- if (is.null(pts$groups)) 1 else length(pts$groups)
  largest <- if (is.null(pts$groups)) length(pts$x) else max(lengths(pts$groups))
  # The centres' shares (or reach) in each bin, for the largest image.
  shares <- 16 * as.double(largest) * params$n_bins
  check_size(cells * (bytes_per_curve_value + 8 * 4) + cells * images * 8 + shares,
             paste0("the cross functions (", largest, " points, ",
                    pts$lab$n_labels, " x ",
                    pts$lab$n_labels, " labels x ", params$n_bins, " bins",
                    if (images > 1) paste0(" x ", images, " images"), ")"),
             "give fewer labels or bins")
}

# Bytes held per statistic and relabelling: each image's matrix of them;
# while one pair of labels is tested, its relabellings x bins slice is
# worked on in about a dozen copies; the pooled test adds its weighted
# sums.
relabel_statistic_bytes <- 8
relabel_pair_bytes <- 100
relabel_pool_bytes <- 32

# The random labelling test: each relabelling's statistics (own labels x
# labels x bins, per image), the kept permutations and statistics, and the
# per-point counts and p-values.
check_relabel_size <- function(pts, params, test) {
  lab <- pts$lab
  n <- length(pts$x)
  n_labels <- lab$n_labels
  own <- if (lab$members) 1 else n_labels
  images <- if (is.null(pts$groups)) 1 else length(pts$groups)
  per_sim <- own * n_labels * params$n_bins
  nsim <- test$nsim
  bytes <- relabel_statistic_bytes * images * nsim * per_sim +
    relabel_pair_bytes * nsim * params$n_bins +
    if (test$pool) relabel_pool_bytes * nsim * per_sim else 0
  parts <- paste0(nsim, " relabellings x ", per_sim, " statistics",
                  if (images > 1) paste0(" x ", images, " images"))
  if (test$keep_permutations) {
    bytes <- bytes + 4 * as.double(n) * nsim + 8 * images * nsim * per_sim
    parts <- paste0(parts, ", kept permutations of ", n, " points")
  }
  if (test$per_point) {
    cells <- as.double(n) * n_labels * params$n_bins
    blocks <- ceiling(nsim / relabel_block_size)
    # The blocks' counts come back for every image; with `file` the
    # p-values and sides are held for one image at a time.
    largest <- if (!is.null(test$file) && !is.null(pts$groups)) {
      as.double(max(lengths(pts$groups))) * n_labels * params$n_bins
    } else {
      cells
    }
    bytes <- bytes + 2 * blocks * cells + 2 * 8 * largest +
      bytes_per_curve_value * largest
    parts <- paste0(parts, ", per-point p-values of ", n, " points")
  }
  check_size(bytes, paste0("the test (", parts, ")"),
             paste0("give a smaller 'nsim', fewer labels or bins, or leave ",
                    "out per-point p-values or kept permutations"),
             arg = "nsim")
}

# Values per point and radius, or per point and label.
check_matrix_size <- function(rows, columns, what, advice, copies = 2) {
  check_size(8 * copies * as.double(rows) * columns,
             paste0(what, " (", rows, " x ", columns, ")"), advice)
}
