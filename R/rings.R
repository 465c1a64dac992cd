# Plain-R geometry of window rings: the crossing checks and the orientation
# of ring lists by nesting.

# The first pair of non-adjacent edges of a ring that meet (cross, touch or
# overlap), as the numbers of their first vertices; NULL for a simple ring.
ring_self_crossing <- function(x, y) {
  m0 <- length(x)
  if (m0 < 4L) return(NULL)  # three edges are all adjacent
  e <- ring_edges(list(list(x = x, y = y)))
  m <- length(e$x0)
  if (m < 4L) return(NULL)
  p <- meeting_pairs(e, function(a, b) abs(a - b) > 1L & abs(a - b) != m - 1L)
  if (is.null(p)) return(NULL)
  e$vertex[p]
}

# The first pair of rings whose edges meet (cross, touch or overlap), as
# c(ring, vertex, ring, vertex) with the lower ring first; NULL when the
# rings lie apart. Rings that meet are not a region each point of which is
# covered once: a repeated ring would count its area twice.
rings_meeting <- function(rings) {
  if (length(rings) < 2L) return(NULL)
  e <- ring_edges(rings)
  p <- meeting_pairs(e, function(a, b) e$ring[a] != e$ring[b])
  if (is.null(p)) return(NULL)
  c(e$ring[p[1]], e$vertex[p[1]], e$ring[p[2]], e$vertex[p[2]])
}

# The edges of rings, without the edges of length zero that repeated
# vertices (a closing copy of the first one, say) would add, each with its
# ring and the number of its first vertex as given.
ring_edges <- function(rings) {
  parts <- lapply(seq_along(rings), function(k) {
    x <- rings[[k]]$x
    y <- rings[[k]]$y
    m <- length(x)
    if (m == 0L) return(NULL)
    back <- c(m, seq_len(m - 1L))
    keep <- !(x == x[back] & y == y[back])
    if (!any(keep)) keep[1] <- TRUE  # a ring of one repeated point
    vertex <- which(keep)
    x <- x[keep]
    y <- y[keep]
    nxt <- c(seq_along(x)[-1], 1L)
    list(x0 = x, y0 = y, x1 = x[nxt], y1 = y[nxt], ring = rep.int(k, length(x)),
         vertex = vertex)
  })
  parts <- parts[!vapply(parts, is.null, logical(1))]
  out <- lapply(c(x0 = "x0", y0 = "y0", x1 = "x1", y1 = "y1", ring = "ring",
                  vertex = "vertex"),
                function(f) unlist(lapply(parts, `[[`, f), use.names = FALSE))
  if (is.null(out$x0)) out[] <- list(numeric(0))
  out
}

# The first pair of edges that meet among those that `keep(a, b)` admits,
# ordered by edge number (so by ring, then vertex), or NULL. Edges are
# paired within the cells of a grid about as fine as the edges are long,
# so long outlines cost about linear time; the few edges that span many
# cells are compared with every edge instead.
meeting_pairs <- function(e, keep) {
  m <- length(e$x0)
  if (m < 2L) return(NULL)
  box <- list(x0 = pmin(e$x0, e$x1), x1 = pmax(e$x0, e$x1),
              y0 = pmin(e$y0, e$y1), y1 = pmax(e$y0, e$y1))
  left <- min(box$x0)
  bottom <- min(box$y0)
  extent <- max(max(box$x1) - left, max(box$y1) - bottom)
  if (extent == 0) extent <- 1  # every edge on one point
  size <- max(mean(pmax(box$x1 - box$x0, box$y1 - box$y0)), extent / 2^24)
  long_limit <- max(8, 2e7 / m)
  repeat {
    ix0 <- floor((box$x0 - left) / size)
    iy0 <- floor((box$y0 - bottom) / size)
    wide <- floor((box$x1 - left) / size) - ix0 + 1
    cover <- wide * (floor((box$y1 - bottom) / size) - iy0 + 1)
    long <- cover > 64
    if (sum(long) <= long_limit || size >= extent) break
    size <- size * 2
  }
  stride <- floor(extent / size) + 2

  short <- which(!long)
  edge <- rep.int(short, cover[short])
  t <- sequence(cover[short]) - 1
  cell <- (ix0[edge] + t %% wide[edge]) + (iy0[edge] + t %/% wide[edge]) * stride
  o <- order(cell, edge)
  edge <- edge[o]
  last <- cumsum(rle(cell[o])$lengths)
  partners <- rep.int(last, diff(c(0L, last))) - seq_along(edge)
  a <- rep.int(edge, partners)
  b <- edge[sequence(partners, from = seq_along(edge) + 1L)]
  for (l in which(long)) {
    a <- c(a, rep.int(l, m))
    b <- c(b, seq_len(m))
  }
  far <- a != b & keep(a, b)
  a <- a[far]
  b <- b[far]
  overlap <- box$x0[a] <= box$x1[b] & box$x0[b] <= box$x1[a] &
    box$y0[a] <= box$y1[b] & box$y0[b] <= box$y1[a]
  a <- a[overlap]
  b <- b[overlap]
  meet <- segments_meet(e$x0[a], e$y0[a], e$x1[a], e$y1[a],
                        e$x0[b], e$y0[b], e$x1[b], e$y1[b])
  if (!any(meet)) return(NULL)
  lo <- pmin(a, b)[meet]
  hi <- pmax(a, b)[meet]
  first <- order(lo, hi)[1]
  c(lo[first], hi[first])
}

# Whether segments p0-p1 and q0-q1 share a point; their boxes overlap.
segments_meet <- function(px0, py0, px1, py1, qx0, qy0, qx1, qy1) {
  side <- function(ax, ay, bx, by, cx, cy) {
    sign((bx - ax) * (cy - ay) - (by - ay) * (cx - ax))
  }
  d1 <- side(px0, py0, px1, py1, qx0, qy0)
  d2 <- side(px0, py0, px1, py1, qx1, qy1)
  d3 <- side(qx0, qy0, qx1, qy1, px0, py0)
  d4 <- side(qx0, qy0, qx1, qy1, px1, py1)
  within <- function(cx, cy, ax, ay, bx, by) {
    cx >= pmin(ax, bx) & cx <= pmax(ax, bx) & cy >= pmin(ay, by) &
      cy <= pmax(ay, by)
  }
  (d1 * d2 < 0 & d3 * d4 < 0) |
    (d1 == 0 & within(qx0, qy0, px0, py0, px1, py1)) |
    (d2 == 0 & within(qx1, qy1, px0, py0, px1, py1)) |
    (d3 == 0 & within(px0, py0, qx0, qy0, qx1, qy1)) |
    (d4 == 0 & within(px1, py1, qx0, qy0, qx1, qy1))
}

# The innermost ring around each ring (NA for none and for rings of zero
# area), for rings that lie apart: each ring then lies wholly inside or
# wholly outside each other one.
ring_parents <- function(rings) {
  k <- length(rings)
  parent <- rep(NA_integer_, k)
  if (k < 2L) return(parent)
  area <- abs(vapply(rings, ring_area, numeric(1)))
  box <- vapply(rings, function(r) {
    if (length(r$x)) c(range(r$x), range(r$y)) else c(Inf, -Inf, Inf, -Inf)
  }, numeric(4))
  for (i in which(area != 0)) {
    around <- which(area > area[i] & box[1, ] <= box[1, i] &
                      box[2, ] >= box[2, i] & box[3, ] <= box[3, i] &
                      box[4, ] >= box[4, i])
    around <- around[order(area[around])]
    for (j in around) {
      if (ring_inside(rings[[i]], rings[[j]])) {
        parent[i] <- j
        break
      }
    }
  }
  parent
}

# How deep each ring is nested, from the innermost ring around each.
nesting_depth <- function(parent) {
  depth <- integer(length(parent))
  for (i in seq_along(parent)) {
    j <- parent[i]
    while (!is.na(j)) {
      depth[i] <- depth[i] + 1L
      j <- parent[j]
    }
  }
  depth
}

# Rings oriented by nesting: a ring inside an even number of others is an
# outline and runs counter-clockwise, one inside an odd number is a hole and
# runs clockwise. Rings of zero area stay as they are.
orient_by_nesting <- function(rings, parent = ring_parents(rings)) {
  if (length(rings) == 0L) return(rings)
  area <- vapply(rings, ring_area, numeric(1))
  depth <- nesting_depth(parent)
  flip <- area != 0 & (area < 0) != (depth %% 2L == 1L)
  rings[flip] <- lapply(rings[flip], function(r) list(x = rev(r$x), y = rev(r$y)))
  rings
}

# Whether ring a lies inside ring b, by a vote of a few of a's vertices, so
# that a vertex where the two rings touch does not decide.
ring_inside <- function(a, b) {
  m <- length(a$x)
  probe <- unique(round(seq(1, m, length.out = min(m, 7L))))
  inside <- vapply(probe, function(v) point_in_ring(a$x[v], a$y[v], b),
                   logical(1))
  sum(inside) * 2 > length(probe)
}

# Even-odd crossing rule for one point, over all edges at once.
point_in_ring <- function(px, py, ring) {
  x <- ring$x
  y <- ring$y
  m <- length(x)
  if (m < 3L) return(FALSE)
  j <- c(m, seq_len(m - 1L))
  spans <- (y > py) != (y[j] > py)
  cross <- px < (x[j] - x) * (py - y) / (y[j] - y) + x
  sum(spans & cross) %% 2L == 1L
}
