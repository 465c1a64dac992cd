# Plain-R geometry of window rings: the self-crossing check and the
# orientation of ring lists by nesting.

# The first pair of non-adjacent edges of a ring that meet (cross, touch or
# overlap), as the numbers of their first vertices; NULL for a simple ring.
# Edges are paired only within the cells of a grid over the ring, so long
# outlines cost about linear time.
ring_self_crossing <- function(x, y) {
  m0 <- length(x)
  if (m0 < 4L) return(NULL)  # three edges are all adjacent
  # Repeated vertices (a closing copy of the first one, say) add edges of
  # length zero, which would meet their neighbours' neighbours.
  keep <- !(x == x[c(m0, seq_len(m0 - 1L))] & y == y[c(m0, seq_len(m0 - 1L))])
  if (!any(keep)) return(NULL)
  vertex <- which(keep)
  x <- x[keep]
  y <- y[keep]
  m <- length(x)
  if (m < 4L) return(NULL)
  nxt <- c(seq_len(m)[-1], 1L)
  x0 <- pmin(x, x[nxt]); x1 <- pmax(x, x[nxt])
  y0 <- pmin(y, y[nxt]); y1 <- pmax(y, y[nxt])
  left <- min(x0); bottom <- min(y0)
  extent <- max(max(x1) - left, max(y1) - bottom)

  g <- ceiling(sqrt(m))
  repeat {
    size <- extent / g
    ix0 <- floor((x0 - left) / size); ix1 <- floor((x1 - left) / size)
    iy0 <- floor((y0 - bottom) / size); iy1 <- floor((y1 - bottom) / size)
    wide <- ix1 - ix0 + 1
    cover <- wide * (iy1 - iy0 + 1)
    # Long edges cover many cells; a coarser grid keeps the lists short.
    if (sum(cover) <= 8 * m || g == 1) break
    g <- ceiling(g / 2)
  }
  edge <- rep.int(seq_len(m), cover)
  t <- sequence(cover) - 1
  cell <- (ix0[edge] + t %% wide[edge]) +
    (iy0[edge] + t %/% wide[edge]) * (g + 1)
  o <- order(cell, edge)
  edge <- edge[o]
  cell <- cell[o]
  last <- cumsum(rle(cell)$lengths)
  group_end <- rep.int(last, diff(c(0L, last)))
  partners <- group_end - seq_along(edge)
  a <- rep.int(edge, partners)
  b <- edge[sequence(partners, from = seq_along(edge) + 1L)]
  far <- abs(a - b) > 1L & abs(a - b) != m - 1L
  a <- a[far]
  b <- b[far]
  boxes <- x0[a] <= x1[b] & x0[b] <= x1[a] & y0[a] <= y1[b] & y0[b] <= y1[a]
  a <- a[boxes]
  b <- b[boxes]
  meet <- segments_meet(x[a], y[a], x[nxt[a]], y[nxt[a]],
                        x[b], y[b], x[nxt[b]], y[nxt[b]])
  if (!any(meet)) return(NULL)
  lo <- pmin(a, b)[meet]
  hi <- pmax(a, b)[meet]
  first <- order(lo, hi)[1]
  vertex[c(lo[first], hi[first])]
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

# Rings oriented by nesting: a ring inside an even number of others is an
# outline and runs counter-clockwise, one inside an odd number is a hole and
# runs clockwise. Rings of zero area stay as they are.
orient_by_nesting <- function(rings) {
  k <- length(rings)
  if (k == 0L) return(rings)
  area <- vapply(rings, ring_area, numeric(1))
  depth <- integer(k)
  if (k > 1L) {
    box <- vapply(rings, function(r) {
      if (length(r$x)) c(range(r$x), range(r$y)) else c(Inf, -Inf, Inf, -Inf)
    }, numeric(4))
    for (i in which(area != 0)) {
      around <- which(abs(area) > abs(area[i]) & box[1, ] <= box[1, i] &
                        box[2, ] >= box[2, i] & box[3, ] <= box[3, i] &
                        box[4, ] >= box[4, i])
      for (j in around) {
        if (ring_inside(rings[[i]], rings[[j]])) depth[i] <- depth[i] + 1L
      }
    }
  }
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

# Even-odd crossing rule for one point.
point_in_ring <- function(px, py, ring) {
  x <- ring$x
  y <- ring$y
  m <- length(x)
  prev <- c(m, seq_len(m - 1L))
  spans <- (y > py) != (y[prev] > py)
  cross <- px < (x[prev] - x) * (py - y) / (y[prev] - y) + x
  sum(spans & cross) %% 2L == 1L
}
