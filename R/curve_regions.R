#' Tissue regions from local curves
#'
#' Clusters the points of a [local_curves()] result into `k` regions
#' (neighbourhoods) by k-means on their curve values: each point is
#' described by its values for the chosen labels and bins, each column
#' centred and scaled to unit variance, and [stats::kmeans()] runs from
#' `nstart` random starts (each `k` distinct points as centres), keeping the
#' best, so the regions are reproducible under `set.seed()`. With more than
#' `sample_size` points the starts run on a random sample of that many and
#' the best is then refined on all points. Regions are numbered by
#' decreasing size.
#'
#' Curves on file ([local_curves()] with `file =`) are read a block of
#' rows at a time, never whole: the complete points and each column's
#' centre and spread first, then the sampled points for the starts, then,
#' for the refinement on all points with `algorithm = "Lloyd"` (or
#' `"Forgy"`), every iteration goes through the points block by block. The
#' regions are those of the same curves in memory, to the bit. The other
#' algorithms need all the points at once for the refinement and read the
#' chosen values whole when there are more than `sample_size` points.
#'
#' Points with an `NA` among their chosen values (points outside the
#' window, say) take part in no region; their region is `NA`. A column
#' that is constant over the clustered points carries no information; it is
#' kept unscaled (all zero after centring).
#'
#' @param curves A `"local_curves"` object.
#' @param k Number of regions, a whole number from 1 to the number of
#'   points clustered (in every image, with `by = "image"`).
#' @param bins The bins whose values describe a point: radii of the curves
#'   (or bin indices); all by default.
#' @param labels The neighbour labels whose values describe a point (names
#'   or indices); all that occur by default.
#' @param by `"cohort"` (the default) for one clustering of all points, so
#'   that a region means the same in every image; `"image"` for a
#'   clustering within each image (computed where the future plan runs the
#'   images; each returns only its regions), whose regions are named
#'   `"<image>.<k>"`.
#' @param scale If `TRUE`, each column is scaled to unit variance before
#'   clustering.
#' @param nstart Number of random starts of k-means.
#' @param sample_size Above this many points (per image with `by =
#'   "image"`), the starts run on a random sample of this many points.
#' @param ... Further arguments of [stats::kmeans()], such as `iter.max` or
#'   `algorithm` (its `centers` and `nstart` are set here).
#' @return A `"curve_regions"` object: a list with `region`, the region of
#'   every point of `curves` (a factor, in the points' order), `centres`
#'   (regions x columns: the mean values, unscaled, of each region's
#'   points), `size` (points per region), `withinss` (the sum of squared
#'   distances to the centre within each region, in the scaled columns that
#'   were clustered), `composition` (regions x own
#'   labels: the number of points of each label in each region; `NULL` for
#'   membership labels), `features` (the column names, `label@r`), the
#'   `labels` and `r` used, `by`, and the points' `x`, `y`, `image`,
#'   `own_label` and the `window`, for maps.
#' @seealso [region_hulls()] for an outline of each region; [plot()] maps
#'   them (see [curve_regions_methods]).
#' @export
#' @examples
#' curves <- local_curves(tissue_cells$x, tissue_cells$y, tissue_cells$type,
#'                        breaks = c(0, 25, 50), window = tissue_window)
#' set.seed(1)
#' regions <- curve_regions(curves, k = 3)
#' regions
#' plot(regions)
curve_regions <- function(curves, k, bins = NULL, labels = NULL,
                          by = c("cohort", "image"), scale = TRUE,
                          nstart = 10L, sample_size = 1e5, ...) {
  if (missing(curves)) abort_missing("curves", "a local_curves result")
  if (!inherits(curves, "local_curves")) {
    abort("'curves' must be a local_curves result, not ", describe(curves),
          arg = "curves", kind = "type")
  }
  by <- if (missing(by)) "cohort" else check_choice(by, "by", c("cohort", "image"))
  if (by == "image" && is.null(curves$image)) {
    abort("by = \"image\" needs curves of a cohort (with 'image')", arg = "by",
          kind = "conflict")
  }
  scale <- check_flag(scale, "scale")
  nstart <- check_whole_number(nstart, "nstart", 1, 1e6)
  sample_size <- check_whole_number(sample_size, "sample_size", 1, Inf)
  label_names <- dimnames(curves$value)[[2]]
  chosen <- if (is.null(labels)) occurring_labels(curves) else
    match_labels(labels, label_names)
  at_bins <- if (is.null(bins)) seq_along(curves$r) else
    vapply(bins, region_bin, integer(1), r = curves$r)
  if (!length(chosen) || !length(at_bins)) {
    abort("no labels or bins to describe the points by", arg = "labels")
  }
  if (missing(k)) abort("'k' is missing: give the number of regions", arg = "k",
                        kind = "missing")
  k <- check_whole_number(k, "k", 1, Inf)
  if (sample_size < k) {
    abort("'sample_size' (", sample_size, ") must be at least 'k' (", k,
          "): the starts run on that many points", arg = "sample_size")
  }
  groups <- if (by == "image") image_groups(curves$image) else
    list(all = seq_len(dim(curves$value)[1]))
  # Seeds drawn here, so that the same set.seed() gives the same regions
  # wherever the images run.
  seeds <- sample.int(.Machine$integer.max, length(groups))
  own <- if (!is.null(curves$own_label)) unclass(curves$own_label)
  # Each image's own features and label codes: a worker gets what it
  # clusters and counts, and nothing of the other images.
  # Values on file travel as a reference to the rows: the worker reads its
  # image's features, and this session never holds every image's at once.
  on_file <- !is.array(curves$value)
  task <- function(g) {
    at <- if (by == "image") groups[[g]]
    features <- if (on_file && !is.null(at)) {
      # As bytes: a worker that unpacked the array itself would attach its
      # packages to read it.
      list(rows = serialize(curves$value[at, chosen, at_bins, drop = FALSE], NULL))
    } else if (on_file) {
      list(array = curves$value[, chosen, at_bins, drop = FALSE])
    } else {
      region_features(curves, chosen, at_bins, at)
    }
    list(features = features, own = if (is.null(at)) own else own[at],
         seed = seeds[g])
  }
  n_own <- nlevels(curves$own_label)
  fits <- if (by == "image") {
    cohort_map(task, regions_of_image, k = k, scale = scale, nstart = nstart,
               sample_size = sample_size, n_own = n_own, dots = list(...),
               ids = names(groups))
  } else {
    list(regions_of_image(task(1L), k, scale, nstart, sample_size, n_own,
                          list(...)))
  }
  complete <- vapply(fits, `[[`, numeric(1), "n_complete")
  smallest <- min(complete)
  if (k > smallest) {
    abort("'k' (", k, ") exceeds the ", smallest, " points with values to ",
          "cluster", if (by == "image") {
            paste0(" in image '", names(groups)[which.min(complete)], "'")
          } else "", arg = "k")
  }
  regions_result(curves, feature_names(curves, chosen, at_bins), groups, fits,
                 by, chosen, at_bins)
}

# A radius of the curves first; a whole number that is no radius is an index.
region_bin <- function(bin, r) {
  if (!is_number(bin) || length(bin) != 1L) {
    abort("'bins' must hold radii of the curves (", short_list(radius_names(r)),
          ") or bin indices 1..", length(r), ", not ", describe(bin),
          arg = "bins", kind = "type")
  }
  at <- which(abs(r - bin) <= 1e-9 * max(abs(r), 1))
  if (length(at)) return(at[1])
  if (is_number(bin) && !is.na(bin) && bin == trunc(bin) && bin >= 1 &&
      bin <= length(r)) {
    return(as.integer(bin))
  }
  abort("'bins' must hold radii of the curves (", short_list(radius_names(r)),
        ") or bin indices 1..", length(r), ", not ", describe(bin), arg = "bins")
}

# The points x (labels * bins) values of the points `at` (all when NULL),
# unnamed.
region_features <- function(curves, labels, bins, at = NULL) {
  v <- value_rows(curves$value, if (is.null(at)) seq_len(dim(curves$value)[1])
                  else at, labels, bins)
  d <- dim(v)
  matrix(v, d[1], d[2] * d[3])
}

# The names of those columns, label@r.
feature_names <- function(curves, labels, bins) {
  paste(rep(dimnames(curves$value)[[2]][labels], length(bins)),
        rep(radius_names(curves$r)[bins], each = length(labels)), sep = "@")
}

#' k-means of one image (or of the whole cohort)
#'
#' @param task A list of the `features` (points x columns), the points' own
#'   label codes `own` (`NULL` for memberships) and the `seed`.
#' @param n_own The number of own labels.
#' @return A list: `n_complete`, the number of points without a missing
#'   value, and, when there are at least `k` of them, `cluster` (per row of
#'   the task, `NA` where a value is missing), `centres` (unscaled), `size`,
#'   `withinss`, the clusters numbered by decreasing size, and
#'   `composition`, the clusters x own labels counts of points (`NULL`
#'   without own labels).
#' @noRd
regions_of_image <- function(task, k, scale, nstart, sample_size, n_own, dots) {
  if (!is.matrix(task$features)) {
    value <- task$features$array
    if (is.null(value)) {
      requireNamespace("HDF5Array", quietly = TRUE)
      value <- unserialize(task$features$rows)
    }
    return(regions_in_blocks(value, task, k, scale, nstart, sample_size,
                             n_own, dots))
  }
  z <- task$features
  ok <- which(stats::complete.cases(z))
  # Too few points: the caller names the smallest image.
  if (k > length(ok)) return(list(n_complete = length(ok)))
  z <- z[ok, , drop = FALSE]
  centre <- colMeans(z)
  z <- sweep(z, 2, centre)
  if (scale) {
    spread <- sqrt(colSums(z^2) / max(nrow(z) - 1, 1))
    spread[!(spread > 0)] <- 1
    z <- sweep(z, 2, spread, "/")
  }
  fit <- with_seed(task$seed, best_kmeans(z, k, nstart, sample_size, dots))
  regions <- numbered_regions(fit, k, ok, nrow(task$features), task$own, n_own)
  raw <- task$features[ok, , drop = FALSE]
  regions$centres <- rowsum(raw, regions$cluster[ok], reorder = TRUE) /
    regions$size
  regions
}

# The regions of a k-means `fit` of the rows `ok` (of `n`), numbered
# largest first, ties by the first point in them: regions_of_image()'s
# result but for the centres.
numbered_regions <- function(fit, k, ok, n, own, n_own) {
  size <- tabulate(fit$cluster, k)
  first <- match(seq_len(k), fit$cluster)
  rank <- order(-size, first)
  cluster <- rep(NA_integer_, n)
  cluster[ok] <- match(fit$cluster, rank)
  composition <- if (!is.null(own)) {
    matrix(tabulate(cluster[ok] + k * (own[ok] - 1L), k * n_own), k, n_own)
  }
  list(n_complete = length(ok), cluster = cluster, size = size[rank],
       withinss = fit$withinss[rank], composition = composition)
}

# The best of `nstart` k-means runs from random centres, each k distinct
# rows of the points, as stats::kmeans() starts them. With more than
# `sample_size` points, the starts run on a random sample of that many and
# the best of them is refined on all points: the starts cost little, and
# the result is a full k-means solution.
#
# `z` is the matrix of points, or rows read in blocks (see
# regions_in_blocks()): then only the sample is read whole.
best_kmeans <- function(z, k, nstart, sample_size, dots) {
  in_blocks <- !is.matrix(z)
  n <- if (in_blocks) z$n else nrow(z)
  rows <- if (n > sample_size) sort(sample.int(n, sample_size)) else seq_len(n)
  sample <- if (in_blocks) z$read(rows) else z[rows, , drop = FALSE]
  # A call by name, not by value: a warning's call then prints short.
  call <- as.call(c(list(quote(stats::kmeans), quote(points),
                         centers = quote(centres)), dots))
  steps <- lloyd_steps(dots, k)
  run <- function(points, centres) {
    tryCatch(if (is.null(steps)) eval(call) else
      lloyd_in_steps(points, centres, steps), error = function(e) {
      abort("k-means found no ", k, " regions: ", conditionMessage(e), arg = "k")
    })
  }
  distinct <- NULL
  best <- NULL
  for (s in seq_len(nstart)) {
    start <- NULL
    # Random rows are nearly always distinct; only when they keep repeating
    # is it worth finding the distinct rows (slow for many points).
    for (try in 1:10) {
      start <- sample[sample.int(nrow(sample), k), , drop = FALSE]
      if (!anyDuplicated(start)) break
      start <- NULL
    }
    if (is.null(start)) {
      if (is.null(distinct)) distinct <- distinct_rows(sample, k, n > length(rows))
      start <- distinct[sample.int(nrow(distinct), k), , drop = FALSE]
    }
    fit <- run(sample, start)
    if (is.null(best) || fit$tot.withinss < best$tot.withinss) best <- fit
  }
  if (length(rows) < n) {
    # Only Lloyd's iterations go through the rows a block at a time; the
    # other algorithms need them all at once.
    if (in_blocks && !identical(names(steps$dots), "algorithm")) {
      z <- z$read(seq_len(n))
    }
    best <- run(z, best$centers)
  }
  best
}

# stats::kmeans() runs the Lloyd (Forgy) iterations in C code that never
# looks for an interrupt. Run a few at a time, each run going on from the
# centres the last one left, they are the same iterations: a run that
# starts from the means of an assignment gives those means back when the
# assignment holds. NULL for the other algorithms, and for arguments this
# cannot read (they go to one call as given).
lloyd_steps <- function(dots, k) {
  formal <- names(formals(stats::kmeans))
  given <- names(dots)
  if (is.null(given) || any(given == "")) return(NULL)
  full <- formal[pmatch(given, formal)]
  if (anyNA(full) || anyDuplicated(full)) return(NULL)
  names(dots) <- full
  algorithm <- dots$algorithm
  methods <- c("Hartigan-Wong", "Lloyd", "Forgy", "MacQueen")
  if (!is.character(algorithm) || length(algorithm) != 1L || k < 2L ||
      !isTRUE(pmatch(algorithm, methods) %in% 2:3)) {
    return(NULL)
  }
  iter_max <- if (is.null(dots$iter.max)) 10L else
    suppressWarnings(as.integer(dots$iter.max))
  if (length(iter_max) != 1L || is.na(iter_max) || iter_max < 1L) return(NULL)
  dots$iter.max <- NULL
  list(dots = dots, iter_max = iter_max)
}

lloyd_in_steps <- function(points, centres, steps) {
  # About 5e7 multiply-adds per run: a few hundredths of a second.
  in_blocks <- !is.matrix(points)
  size <- if (in_blocks) points$n * points$p else
    as.double(nrow(points)) * ncol(points)
  size <- max(1, size * nrow(centres))
  # The same runs for rows in blocks, so that they end where these do.
  per_run <- max(1L, as.integer(min(steps$iter_max, 5e7 / size)))
  one_run <- function(centres, iter_max) {
    if (in_blocks) return(lloyd_in_blocks(points, centres, iter_max))
    do.call(stats::kmeans, c(list(points, centres, iter.max = iter_max),
                             steps$dots))
  }
  if (per_run >= steps$iter_max) return(one_run(centres, steps$iter_max))
  start <- centres
  done <- 0L
  repeat {
    m <- min(per_run, steps$iter_max - done)
    said <- list()
    fit <- withCallingHandlers(one_run(centres, m), warning = function(w) {
      said[[length(said) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    done <- done + m
    converged <- fit$iter <= m
    if (converged || done >= steps$iter_max) break
    # An emptied cluster's centre is NaN, which no run can start from: one
    # run from the start then, as the iterations would have gone on.
    if (any(fit$size == 0L)) return(one_run(start, steps$iter_max))
    centres <- fit$centers
  }
  for (w in said) {
    if (converged || !startsWith(conditionMessage(w), "did not converge")) {
      warning(w)
    }
  }
  if (!converged) {
    warning(sprintf(ngettext(steps$iter_max, "did not converge in %d iteration",
                             "did not converge in %d iterations",
                             domain = "R-stats"), steps$iter_max),
            call. = FALSE, domain = NA)
    fit$ifault <- 2L
  }
  fit
}

# stats::kmeans(points, centres, iter.max, algorithm = "Lloyd") on rows
# read in blocks, to the bit: each point goes to the nearest centre (squared
# distance added column by column, the first centre on ties), and each
# centre's sum, and each region's sum of squares, is added in the points'
# order, going on from one block to the next.
lloyd_in_blocks <- function(points, centres, iter_max) {
  centres <- matrix(as.double(centres), nrow(centres))
  if (anyDuplicated(centres)) stop("initial centers are not distinct", call. = FALSE)
  k <- nrow(centres)
  p <- ncol(centres)
  cluster <- rep(-1L, points$n)
  nearest <- function(x) {
    best <- rep(Inf, nrow(x))
    at <- integer(nrow(x))
    dd <- rep(list(numeric(nrow(x))), k)
    # Each column taken once; every distance still adds its columns in order.
    for (c in seq_len(p)) {
      column <- x[, c]
      for (j in seq_len(k)) {
        tmp <- column - centres[j, c]
        dd[[j]] <- dd[[j]] + tmp * tmp
      }
    }
    for (j in seq_len(k)) {
      closer <- which(dd[[j]] < best)
      best[closer] <- dd[[j]][closer]
      at[closer] <- j
    }
    at
  }
  iter <- iter_max + 1L
  for (step in seq_len(iter_max)) {
    updated <- FALSE
    sums <- matrix(0, k, p)
    for (b in points$blocks) {
      x <- points$read(b)
      at <- nearest(x)
      if (!identical(at, cluster[b])) {
        updated <- TRUE
        cluster[b] <- at
      }
      # The totals so far come first, adding to zero, then the rows in order.
      sums <- unname(rowsum(rbind(sums, x), c(seq_len(k), at), reorder = TRUE))
    }
    if (!updated) {
      iter <- step
      break
    }
    size <- tabulate(cluster, k)
    centres <- sums / size
  }
  size <- tabulate(cluster, k)
  wss <- matrix(0, k, 1L)
  for (b in points$blocks) {
    x <- points$read(b)
    at <- cluster[b]
    tmp <- x - centres[at, , drop = FALSE]
    # Point by point, and within a point column by column.
    wss <- unname(rowsum(rbind(wss, matrix(t(tmp * tmp), ncol = 1L)),
                         c(seq_len(k), rep(at, each = p)), reorder = TRUE))
  }
  if (any(size == 0L)) {
    for (twice in 1:2) {
      warning("empty cluster: try a better set of initial centers", call. = FALSE)
    }
  }
  if (iter > iter_max) {
    warning(sprintf(ngettext(iter_max, "did not converge in %d iteration",
                             "did not converge in %d iterations",
                             domain = "R-stats"), iter_max),
            call. = FALSE, domain = NA)
  }
  dimnames(centres) <- list(seq_len(k), NULL)
  list(cluster = cluster, centers = centres, withinss = wss[, 1],
       tot.withinss = sum(wss), size = size, iter = iter,
       ifault = if (iter > iter_max) 2L)
}

# regions_of_image() for a points x labels x bins array on file, read in
# blocks of rows: the complete rows first, then each column's mean and
# spread (one column at a time, as colMeans() and colSums() add a whole
# column in one extended sum that blocks would round), the sampled rows
# for the starts, and the rows block by block for the rest.
regions_in_blocks <- function(value, task, k, scale, nstart, sample_size,
                              n_own, dots) {
  # Unnamed: the names of the rows would be carried along every read.
  dimnames(value) <- NULL
  d <- dim(value)
  p <- d[2] * d[3]
  raw <- function(at) {
    v <- value_rows(value, at)
    matrix(v, length(at), p)
  }
  ok <- unlist(lapply(region_blocks(d[1], p), function(b) {
    b[stats::complete.cases(raw(b))]
  }))
  n <- length(ok)
  if (k > n) return(list(n_complete = n))
  centre <- spread <- numeric(p)
  for (j in seq_len(p)) {
    label <- (j - 1L) %% d[2] + 1L
    bin <- (j - 1L) %/% d[2] + 1L
    column <- matrix(value_rows(value, seq_len(d[1]), label, bin)[ok], n, 1L)
    centre[j] <- colMeans(column)
    if (scale) spread[j] <- sqrt(colSums((column - centre[j])^2) / max(n - 1, 1))
  }
  rm(column)
  spread[!(spread > 0)] <- 1
  blocks <- region_blocks(n, p)
  # What sweep() does, without its transposed copy of the block.
  points <- list(n = n, p = p, blocks = blocks, read = function(at) {
    z <- raw(ok[at])
    z <- z - rep(centre, each = length(at))
    if (scale) z <- z / rep(spread, each = length(at))
    z
  })
  fit <- with_seed(task$seed, best_kmeans(points, k, nstart, sample_size, dots))
  regions <- numbered_regions(fit, k, ok, d[1], task$own, n_own)
  sums <- NULL
  for (b in blocks) sums <- rowsum_on(sums, raw(ok[b]), regions$cluster[ok[b]])
  regions$centres <- sums / regions$size
  regions
}

# Blocks of rows for regions_in_blocks(), of about 2^20 values: a block is
# copied several times over in an iteration. Smaller blocks only to test
# that the blocks change nothing.
region_blocks <- function(n, width) {
  values <- getOption("tarnWeave.block_values", 1048576)
  if (!n) return(list(integer(0)))
  size <- max(1, floor(values / max(1, width)))
  lapply(seq(1, n, by = size), function(s) s:min(n, s + size - 1))
}

distinct_rows <- function(z, k, sampled) {
  distinct <- z[!duplicated(z), , drop = FALSE]
  if (nrow(distinct) < k) {
    abort("'k' (", k, ") exceeds the ", nrow(distinct), " distinct points ",
          "to cluster", if (sampled) " in the sample" else "", arg = "k")
  }
  distinct
}

# Runs `expr` with R's generator seeded, leaving the caller's stream as it
# was: in a sequential plan the worker is the user's own session.
with_seed <- function(seed, expr) {
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = globalenv())
  on.exit(if (had) assign(".Random.seed", old, envir = globalenv()) else
    rm(".Random.seed", envir = globalenv()))
  set.seed(seed)
  expr
}

regions_result <- function(curves, features, groups, fits, by, labels, bins) {
  n <- dim(curves$value)[1]
  prefix <- if (by == "image") paste0(names(groups), ".") else ""
  levels <- unlist(lapply(seq_along(fits), function(g) {
    paste0(prefix[g], seq_along(fits[[g]]$size))
  }))
  code <- rep(NA_integer_, n)
  offset <- 0L
  for (g in seq_along(fits)) {
    code[groups[[g]]] <- fits[[g]]$cluster + offset
    offset <- offset + length(fits[[g]]$size)
  }
  region <- structure(code, levels = levels, class = "factor")
  names(region) <- dimnames(curves$value)[[1]]
  centres <- do.call(rbind, lapply(fits, `[[`, "centres"))
  dimnames(centres) <- list(region = levels, feature = features)
  size <- stats::setNames(unlist(lapply(fits, `[[`, "size")), levels)
  region_image <- if (by == "image") {
    stats::setNames(rep.int(names(groups), lengths(lapply(fits, `[[`, "size"))),
                    levels)
  }
  withinss <- stats::setNames(unlist(lapply(fits, `[[`, "withinss")), levels)
  composition <- if (!is.null(curves$own_label)) {
    # The own labels any point carries, clustered or not.
    own <- curves$own_label
    present <- tabulate(own, nlevels(own)) > 0
    counts <- do.call(rbind, lapply(fits, `[[`, "composition"))
    counts <- counts[, present, drop = FALSE]
    dimnames(counts) <- list(region = levels, label = levels(own)[present])
    counts
  }
  structure(list(region = region, centres = centres, size = size,
                 withinss = withinss, composition = composition, features = features,
                 labels = dimnames(curves$value)[[2]][labels],
                 r = curves$r[bins], by = by, x = curves$x, y = curves$y,
                 image = curves$image, own_label = curves$own_label,
                 window = curves$window, region_image = region_image,
                 images = curves$images),
            class = "curve_regions")
}

#' Methods for curve regions
#'
#' `print()` gives the regions' sizes and label composition (as shares of
#' each region's points). `plot()` maps the regions at the points of one
#' image, inside the window's outline, with a key that names each region by
#' its number of points and the labels that make up most of it; the map
#' stays the plot region, so that more can be drawn on it (the outlines of
#' [region_hulls()], say).
#'
#' `summary()` gives the same per region as a table: its points, the sum
#' of squares within it and its label shares. `as.data.frame()` gives one
#' row per point: its name (or number), coordinates, image and own label
#' where the regions have them, and its region.
#'
#' @param x A `"curve_regions"` object.
#' @param digits Digits of the printed shares.
#' @param image The image to map (the first by default).
#' @param col Colours of the regions (one per region of the whole result,
#'   so that a region has its colour in every image).
#' @param layout `NULL` (the default) draws the map into the next figure
#'   region (the next cell of a layout the user set, or a new page); `TRUE`
#'   takes the whole page even where a layout is set.
#' @param units The unit of distance for the axes.
#' @param object A `"curve_regions"` object.
#' @param row.names,optional Ignored; there for the generic.
#' @param ... For `plot()`, graphical parameters (`main`, `xlab`, `cex`,
#'   `pch`, ...) that replace the defaults.
#' @return `print()` and `plot()` return their argument invisibly.
#'   `summary()`: a `"summary.curve_regions"` object, a list with `table`
#'   (a data frame with one row per region: `region`, with `by = "image"`
#'   its `image` and the image data of [images()], `n_points`,
#'   `withinss` and, with own labels, the share of each label), `by` and
#'   `n_none`, the number of points in no region. `as.data.frame()`: a data
#'   frame with columns `point`, `x`, `y`, `image` and `own_label` (where
#'   the regions have them) and `region`.
#' @seealso [curve_regions()]
#' @name curve_regions_methods
NULL

#' @rdname curve_regions_methods
#' @export
summary.curve_regions <- function(object, ...) {
  table <- data.frame(region = factor(names(object$size),
                                      levels = levels(object$region)),
                      n_points = unname(object$size),
                      withinss = unname(object$withinss))
  if (!is.null(object$region_image)) {
    table <- add_image_columns(
      cbind(table[1], image = unname(object$region_image), table[-1],
            stringsAsFactors = FALSE), object$images)
  }
  if (!is.null(object$composition)) {
    shares <- object$composition / pmax(rowSums(object$composition), 1)
    table <- cbind(table, as.data.frame(unclass(shares), optional = TRUE))
    rownames(table) <- NULL
  }
  structure(list(table = table, by = object$by,
                 n_none = sum(is.na(object$region))),
            class = "summary.curve_regions")
}

#' @rdname curve_regions_methods
#' @export
print.summary.curve_regions <- function(x, digits = 3, ...) {
  digits <- check_digits(digits)
  cat(sprintf("Curve regions: %d%s
", nrow(x$table),
              if (identical(x$by, "image")) ", clustered within each image"
              else ""))
  if (x$n_none) cat(sprintf("%d points with NA values are in no region
",
                            x$n_none))
  print(x$table, digits = digits, row.names = FALSE)
  invisible(x)
}

#' @rdname curve_regions_methods
#' @export
as.data.frame.curve_regions <- function(x, row.names = NULL, optional = FALSE,
                                        ...) {
  n <- length(x$region)
  point <- if (is.null(names(x$region))) seq_len(n) else names(x$region)
  out <- data.frame(point = point, stringsAsFactors = FALSE)
  if (!is.null(x$x)) {
    out$x <- x$x
    out$y <- x$y
  }
  if (!is.null(x$image)) out$image <- x$image
  if (!is.null(x$own_label)) out$own_label <- x$own_label
  out$region <- unname(x$region)
  out
}

#' @rdname curve_regions_methods
#' @export
print.curve_regions <- function(x, digits = 2, ...) {
  digits <- check_digits(digits)
  cat(sprintf("Curve regions: %d regions of %d points%s\n", length(x$size),
              sum(x$size), if (x$by == "image") ", clustered within each image"
              else ""))
  cat("described by: ", short_list(x$labels), " at r = ",
      short_list(radius_names(x$r)), "\n", sep = "")
  left <- sum(is.na(x$region))
  if (left) cat(sprintf("%d points with NA values are in no region\n", left))
  if (!is.null(x$composition)) {
    shares <- x$composition / pmax(rowSums(x$composition), 1)
    shown <- utils::head(seq_len(nrow(shares)), 20L)
    cat("points and label shares per region:\n")
    print(round(cbind(points = x$size[shown], shares[shown, , drop = FALSE]),
                digits))
  } else {
    cat("points per region:\n")
    print(x$size)
  }
  invisible(x)
}

#' @rdname curve_regions_methods
#' @export
plot.curve_regions <- function(x, image = NULL, col = NULL, layout = NULL,
                               units = NULL, ...) {
  col <- check_colours(col)
  shown <- map_image(x, image, "regions")
  at <- shown$at
  window <- shown$window
  title <- if (is.null(shown$image)) "regions" else
    paste("regions, image", shown$image)
  units <- plot_units(units, x$window)
  region <- droplevels(x$region[at])
  levels <- levels(region)
  all_col <- region_colours(x, col)
  col <- all_col[levels]
  shade <- col[as.integer(region)]
  shade[is.na(region)] <- "grey65"
  entries <- region_keys(x, levels)
  extent <- map_extent(x$x[at], x$y[at], window)
  set <- open_panels(1L, aspect = extent_aspect(extent), layout = layout,
                     key_fun = key_for(entries, "region (points): labels"))
  # The map stays the plot region, so that outlines can be drawn on it.
  on.exit(end_panels(set, keep = TRUE))
  start_panel(set, 1L)
  args <- with_user(list(x = x$x[at], y = x$y[at], col = shade, pch = 16,
                         cex = 0.5, asp = 1, xlim = extent$x, ylim = extent$y,
                         xaxs = "i", yaxs = "i",
                         xlab = paste0("x", unit_suffix(units, TRUE)),
                         ylab = paste0("y", unit_suffix(units, TRUE)),
                         main = title), list(...))
  do.call(graphics::plot, args)
  if (!is.null(window)) draw_window(window)
  draw_key_legend(set, legend = entries, col = col, pch = 16, cex = 0.8,
                  title = "region (points): labels", ncol = set_ncol(set))
  graphics::par(plt = as_plt(set, set$boxes[1, ]))
  graphics::plot.window(extent$x, extent$y, asp = 1, xaxs = "i", yaxs = "i")
  invisible(x)
}

# One colour per region of the whole result, so a region keeps its colour
# in the map of every image.
region_colours <- function(x, col = NULL) {
  levels <- levels(x$region)
  col <- if (is.null(col)) group_colours(levels) else rep_len(col, length(levels))
  stats::setNames(unname(col), levels)
}

# A region's key: its size and the labels that make up most of it.
region_keys <- function(x, levels) {
  size <- x$size[levels]
  if (is.null(x$composition)) return(sprintf("%s (%d)", levels, size))
  shares <- x$composition[levels, , drop = FALSE] / pmax(size, 1)
  vapply(seq_along(levels), function(i) {
    s <- sort(shares[i, ], decreasing = TRUE)
    top <- s[seq_len(min(2L, length(s)))]
    top <- top[top >= 0.1 | seq_along(top) == 1L]
    sprintf("%s (%d): %s", levels[i], size[i],
            paste(sprintf("%s %d%%", names(top), round(100 * top)), collapse = ", "))
  }, character(1))
}

#' An outline of each patch of each region
#'
#' A region is often made of several patches: nests of tumour, strands of
#' stroma. `region_hulls()` outlines each patch on its own: within each
#' image, two points of a region belong to one patch when a chain of points
#' of that region links them with no step longer than `distance`; each
#' patch of at least `min_points` points gets the concave hull
#' ([concave_hull()]) of its points. An outline therefore never bridges two
#' patches further apart than `distance`. With sf, the window's holes (a
#' lumen, say) and what lies outside the window are cut out of each
#' outline, so an outline may become a polygon with holes or several
#' polygons; without sf the outlines are the hulls' rings as they are.
#' Where hulls leave some of their points outside, one warning counts those
#' outlines.
#'
#' @param regions A `"curve_regions"` object.
#' @param concavity,min_edge_length As in [concave_hull()].
#' @param distance The longest step between two points of one patch, in
#'   the units of the coordinates. By default, in each image, twice the
#'   mean spacing of its points, `2 * sqrt(area / n)` (the window's area,
#'   or that of the points' bounding box): points of a patch then link to
#'   their dozen nearest neighbours, and a gap of two cells parts patches.
#' @param min_points Patches of fewer points are not outlined (at least 3,
#'   which a hull needs).
#' @param sf If `TRUE` (the default when sf is installed), an sf data frame
#'   with the window cut out of each outline; otherwise a data frame whose
#'   column `hull` holds the ring matrices.
#' @return One row per outlined patch, by image, region and decreasing
#'   size: columns `image` (with images), `region`, `patch` (numbered
#'   within each region and image from the largest), `n_points`, and the
#'   outline (`geometry` with sf, else `hull`). The attribute `distance`
#'   holds the distance used in each image.
#' @seealso [curve_regions()]
#' @export
#' @examples
#' curves <- local_curves(tissue_cells$x, tissue_cells$y, tissue_cells$type,
#'                        breaks = c(0, 25, 50), window = tissue_window)
#' set.seed(1)
#' regions <- curve_regions(curves, k = 3)
#' hulls <- suppressWarnings(region_hulls(regions, sf = FALSE))
#' hulls[, c("region", "patch", "n_points")]
#' plot(regions)
#' for (ring in hulls$hull) polygon(ring, border = "grey20")
region_hulls <- function(regions, concavity = 2, min_edge_length = 0,
                         distance = NULL, min_points = 10L,
                         sf = requireNamespace("sf", quietly = TRUE)) {
  if (missing(regions)) abort_missing("regions", "a curve_regions result")
  if (!inherits(regions, "curve_regions")) {
    abort("'regions' must be a curve_regions result, not ", describe(regions),
          arg = "regions", kind = "type")
  }
  sf <- check_flag(sf, "sf")
  if (sf) need_package("sf", "region_hulls(sf = TRUE)")
  if (!is.null(distance)) {
    distance <- check_number(distance, "distance")
    if (!is.finite(distance) || distance <= 0) {
      abort("'distance' must be a positive number, not ", describe(distance),
            arg = "distance")
    }
  }
  min_points <- check_whole_number(min_points, "min_points", 3, Inf)
  if (is.null(regions$x)) {
    abort("the hulls need the point coordinates, and these regions have none",
          arg = "regions")
  }
  use <- which(!is.na(regions$region))
  image <- if (is.null(regions$image)) character(length(use)) else
    as.character(regions$image[use])
  px <- regions$x[use]
  py <- regions$y[use]
  region <- regions$region[use]
  ids <- unique(image)
  steps <- numeric(length(ids))
  patch <- integer(length(use))
  for (k in seq_along(ids)) {
    id <- ids[k]
    at <- which(image == id)
    win <- image_window(regions, id)
    n_all <- if (is.null(regions$image)) length(regions$x) else
      sum(as.character(regions$image) == id)
    steps[k] <- if (is.null(distance)) patch_distance(px[at], py[at], win,
                                                      n_all) else distance
    patch[at] <- linked_patches(px[at], py[at], as.integer(region[at]),
                                steps[k])
  }
  # Patches in image, region and decreasing size order; ties by first point.
  key <- data.frame(image = image, region = as.integer(region), patch = patch)
  first <- !duplicated(key)
  patches <- key[first, , drop = FALSE]
  code <- match(paste(key$image, key$region, key$patch, sep = "\r"),
                paste(patches$image, patches$region, patches$patch, sep = "\r"))
  patches$n_points <- tabulate(code, nrow(patches))
  patches$first <- which(first)
  order <- order(match(patches$image, ids), patches$region, -patches$n_points,
                 patches$first)
  patches <- patches[order, , drop = FALSE]
  patches$patch <- stats::ave(patches$n_points, patches$image, patches$region,
                              FUN = seq_along)
  patches$code <- order
  outlined <- which(patches$n_points >= min_points)
  if (!length(outlined)) {
    abort("no patch of a region has ", min_points, " points to outline ",
          "(see 'distance' and 'min_points')", arg = "min_points")
  }
  patches <- patches[outlined, , drop = FALSE]
  patches$name <- paste0(if (is.null(regions$image)) "" else
    paste0(patches$image, ", "), "region ", levels(region)[patches$region],
    " patch ", patches$patch)
  keep <- code %in% patches$code
  group <- factor(patches$name[match(code[keep], patches$code)],
                  levels = patches$name)
  # The hull's own count of points it leaves out names points of the group;
  # one warning in terms of the regions says more.
  leaky <- 0L
  rounded <- 0L
  rings <- withCallingHandlers(
    concave_hull(px[keep], py[keep], concavity = concavity,
                 min_edge_length = min_edge_length, image = group),
    tarnWeave_warning_outside = function(w) {
      leaky <<- leaky + 1L
      invokeRestart("muffleWarning")
    },
    tarnWeave_warning_rounding = function(w) {
      rounded <<- rounded + 1L
      invokeRestart("muffleWarning")
    })
  if (rounded) {
    warn(rounded, " of ", nlevels(group), " region outlines round their ",
         "points' coordinates to 4 decimals, moving them by more than 1e-6 ",
         "of the region's extent; rescale the coordinates (to microns, say) ",
         "for faithful outlines", kind = "rounding")
  }
  if (leaky) {
    warn(leaky, " of ", nlevels(group), " region outlines leave points ",
         "outside; a larger 'concavity' gives looser outlines",
         arg = "concavity", kind = "outside")
  }
  rings <- unname(rings[patches$name])
  if (!is.null(regions$image)) names(steps) <- ids
  out <- data.frame(row.names = seq_len(nrow(patches)))
  if (!is.null(regions$image)) out$image <- patches$image
  out$region <- factor(levels(region)[patches$region],
                       levels = levels(regions$region))
  out$patch <- as.integer(patches$patch)
  out$n_points <- patches$n_points
  if (!sf) {
    out$hull <- rings
    return(structure(out, distance = steps))
  }
  geometry <- lapply(seq_along(rings), function(k) {
    hull <- sf::st_polygon(list(unname(rings[[k]])))
    cut_to_window(hull, image_window(regions, patches$image[k]))
  })
  structure(sf::st_sf(out, geometry = sf::st_sfc(geometry)), distance = steps)
}

# The window of one image of the regions (NULL if none).
image_window <- function(regions, id) {
  window <- regions$window
  if (is.null(window) || inherits(window, "tw_window")) return(window)
  window[[id]]
}

# Twice the mean spacing of an image's n points.
patch_distance <- function(x, y, window, n) {
  area <- if (!is.null(window)) abs(window_area(window)) else
    diff(range(x)) * diff(range(y))
  if (!is.finite(area) || area <= 0) area <- max(diff(range(x)), diff(range(y)), 1)^2
  2 * sqrt(area / max(n, 1))
}

# The patch of each point: connected parts of the graph that links points
# of the same group at most `d` apart. Pairs come from a grid of cells of
# side d (a point's partners lie in its cell or the 8 around it); parts
# from repeated minimum labels along the links, with pointer jumping.
linked_patches <- function(x, y, group, d) {
  n <- length(x)
  if (n < 2L) return(seq_len(n))
  cx <- floor((x - min(x)) / d)
  cy <- floor((y - min(y)) / d) + 1
  ny <- max(cy) + 2
  nx <- max(cx) + 2
  cell <- (group * nx + cx) * ny + cy
  order <- order(cell)
  sorted <- cell[order]
  runs <- rle(sorted)
  ends <- cumsum(runs$lengths)
  starts <- ends - runs$lengths + 1L
  from <- to <- integer(0)
  # Half the neighbourhood, so that each pair of cells is visited once.
  for (offset in list(c(0, 0), c(1, -1), c(1, 0), c(1, 1), c(0, 1))) {
    target <- match(sorted + offset[1] * ny + offset[2], runs$values)
    has <- which(!is.na(target))
    if (!length(has)) next
    lo <- starts[target[has]]
    hi <- ends[target[has]]
    if (all(offset == 0)) lo <- pmax(lo, has + 1L)
    count <- pmax(hi - lo + 1L, 0L)
    i <- rep(has, count)
    j <- lo[rep(seq_along(has), count)] + sequence(count) - 1L
    a <- order[i]
    b <- order[j]
    near <- (x[a] - x[b])^2 + (y[a] - y[b])^2 <= d * d
    from <- c(from, a[near])
    to <- c(to, b[near])
  }
  part <- seq_len(n)
  if (!length(from)) return(part)
  repeat {
    before <- part
    low <- pmin(part[from], part[to])
    # Assigned largest first, so that each point keeps its smallest.
    o <- order(low, decreasing = TRUE)
    part[from[o]] <- pmin(part[from[o]], low[o])
    part[to[o]] <- pmin(part[to[o]], low[o])
    repeat {
      jumped <- part[part]
      if (identical(jumped, part)) break
      part <- jumped
    }
    if (identical(part, before)) break
  }
  part
}

# The outline less the window's holes and outside.
cut_to_window <- function(hull, window) {
  if (is.null(window)) return(hull)
  rings <- lapply(window_list(window), function(r) {
    sf::st_polygon(list(cbind(c(r$x, r$x[1]), c(r$y, r$y[1]))))
  })
  # Outlines and holes alternate with nesting: the window is their odd
  # cover.
  area <- rings[[1]]
  for (ring in rings[-1]) area <- sf::st_sym_difference(area, ring)
  cut <- sf::st_intersection(hull, area)
  if (inherits(cut, "GEOMETRYCOLLECTION")) {
    cut <- sf::st_union(sf::st_collection_extract(sf::st_sfc(cut), "POLYGON"))[[1]]
  }
  if (sf::st_is_empty(cut)) return(hull)
  cut
}
