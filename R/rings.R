# Plain-R geometry of window rings: the self-crossing check and the
# orientation of ring lists by nesting.

# The first pair of non-adjacent edges of a ring that meet (cross, touch or
# overlap), as the numbers of their first vertices; NULL for a simple ring.
# Edges are paired within the cells of a grid about as fine as the edges
# are long, so long outlines cost about linear time; the few edges that
# span many cells are compared with every edge instead.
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
  e <- list(x0 = x, y0 = y, x1 = x[c(seq_len(m)[-1], 1L)],
            y1 = y[c(seq_len(m)[-1], 1L)])
  box <- list(x0 = pmin(e$x0, e$x1), x1 = pmax(e$x0, e$x1),
              y0 = pmin(e$y0, e$y1), y1 = pmax(e$y0, e$y1))
  left <- min(box$x0)
  bottom <- min(box$y0)
  extent <- max(max(box$x1) - left, max(box$y1) - bottom)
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
  far <- abs(a - b) > 1L & abs(a - b) != m - 1L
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

# Even-odd crossing rule, for every point at once, edge by edge.
point_in_ring <- function(px, py, ring) {
  x <- ring$x
  y <- ring$y
  m <- length(x)
  inside <- logical(length(px))
  if (m < 3L) return(inside)
  j <- m
  for (i in seq_len(m)) {
    spans <- (y[i] > py) != (y[j] > py)
    cross <- px < (x[j] - x[i]) * (py - y[i]) / (y[j] - y[i]) + x[i]
    inside <- xor(inside, spans & cross)
    j <- i
  }
  inside
}
