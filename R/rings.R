# Plain-R geometry of window rings: the crossing checks and the orientation
# of ring lists by nesting.

# The first pair of non-adjacent edges of a ring that meet (cross, touch or
# overlap), as the numbers of their first vertices; NULL for a simple ring.
ring_self_crossing <- function(x, y) {
  m0 <- length(x)
  if (m0 < 4L) return(NULL)  # three edges are all adjacent
  # The usual frame: four corners of an axis-parallel rectangle in turn
  # bound it once, without the edge search.
  if (m0 == 4L && !is.null(rectangle_of(list(list(x = x, y = y))))) return(NULL)
  e <- ring_edges(list(list(x = x, y = y)))
  m <- length(e$x0)
  if (m < 4L) return(NULL)
  p <- meeting_pairs(e, function(a, b) abs(a - b) > 1L & abs(a - b) != m - 1L)
  if (is.null(p)) return(NULL)
  e$vertex[p[1, ]]
}

# The first pair of rings whose edges cross or overlap, as
# c(ring, vertex, ring, vertex) with the lower ring first; NULL when the
# rings lie apart or touch only at single points. Rings that cross or share
# an edge are not a region each point of which is covered once (a repeated
# ring would count its area twice); a touch at a point covers nothing twice.
rings_meeting <- function(rings) ring_contacts(rings)$hit

# The same first pair as `hit`, with the points where rings touch as
# `touch` (x, y), so that nesting can be decided from vertices off every
# other ring.
ring_contacts <- function(rings) {
  none <- list(hit = NULL, touch = list(x = numeric(0), y = numeric(0)))
  if (length(rings) < 2L) return(none)
  e <- ring_edges(rings)
  p <- meeting_pairs(e, function(a, b) e$ring[a] != e$ring[b])
  if (is.null(p)) return(none)
  a <- p[, 1]
  b <- p[, 2]
  m <- contact(e, a, b)
  bad <- !m$touch
  t <- which(m$touch)
  if (length(t)) {
    around <- ring_neighbours(e)
    ra <- rays_at(e, around, a[t], m$x[t], m$y[t])
    rb <- rays_at(e, around, b[t], m$x[t], m$y[t])
    # Rings that touch at a point without crossing there leave both rays of
    # one on the same side of the other.
    s1 <- in_sector(m$x[t], m$y[t], ra, rb$x1, rb$y1)
    s2 <- in_sector(m$x[t], m$y[t], ra, rb$x2, rb$y2)
    bad[t] <- s1 != s2
  }
  if (any(bad)) {
    k <- which(bad)[1]
    hit <- c(e$ring[a[k]], e$vertex[a[k]], e$ring[b[k]], e$vertex[b[k]])
    return(list(hit = hit, touch = none$touch))
  }
  list(hit = NULL, touch = list(x = m$x, y = m$y))
}

# For pairs of edges that meet, whether they only touch at one point (and
# that point: an end of one of them), or cross or overlap.
contact <- function(e, a, b) {
  px0 <- e$x0[a]; py0 <- e$y0[a]; px1 <- e$x1[a]; py1 <- e$y1[a]
  qx0 <- e$x0[b]; qy0 <- e$y0[b]; qx1 <- e$x1[b]; qy1 <- e$y1[b]
  d1 <- side(px0, py0, px1, py1, qx0, qy0)
  d2 <- side(px0, py0, px1, py1, qx1, qy1)
  d3 <- side(qx0, qy0, qx1, qy1, px0, py0)
  d4 <- side(qx0, qy0, qx1, qy1, px1, py1)
  crossing <- d1 * d2 < 0 & d3 * d4 < 0
  # Collinear edges that share more than an end overlap.
  along_x <- px0 != px1
  lo <- pmax(ifelse(along_x, pmin(px0, px1), pmin(py0, py1)),
             ifelse(along_x, pmin(qx0, qx1), pmin(qy0, qy1)))
  hi <- pmin(ifelse(along_x, pmax(px0, px1), pmax(py0, py1)),
             ifelse(along_x, pmax(qx0, qx1), pmax(qy0, qy1)))
  overlap <- d1 == 0 & d2 == 0 & d3 == 0 & d4 == 0 & hi > lo
  q0 <- d1 == 0 & in_box(qx0, qy0, px0, py0, px1, py1)
  q1 <- d2 == 0 & in_box(qx1, qy1, px0, py0, px1, py1)
  p0 <- d3 == 0 & in_box(px0, py0, qx0, qy0, qx1, qy1)
  x <- ifelse(q0, qx0, ifelse(q1, qx1, ifelse(p0, px0, px1)))
  y <- ifelse(q0, qy0, ifelse(q1, qy1, ifelse(p0, py0, py1)))
  list(touch = !crossing & !overlap, x = x, y = y)
}

# The edge before and after each edge of its ring.
ring_neighbours <- function(e) {
  m <- length(e$ring)
  i <- seq_len(m)
  first <- i[c(TRUE, e$ring[-1] != e$ring[-m])]
  last <- c(first[-1] - 1L, m)
  start <- first[cumsum(i %in% first)]
  end <- last[cumsum(i %in% first)]
  list(prev = ifelse(i == start, end, i - 1L),
       nxt = ifelse(i == end, start, i + 1L))
}

# The two directions in which edge k's ring leaves the point (x, y) on the
# edge, as the far points (x1, y1), (x2, y2): the edge's own ends if the
# point lies inside it, else the neighbouring vertices of the ring.
rays_at <- function(e, around, k, x, y) {
  at0 <- x == e$x0[k] & y == e$y0[k]
  at1 <- !at0 & x == e$x1[k] & y == e$y1[k]
  p <- around$prev[k]
  n <- around$nxt[k]
  list(x1 = ifelse(at0, e$x0[p], e$x0[k]), y1 = ifelse(at0, e$y0[p], e$y0[k]),
       x2 = ifelse(at1, e$x1[n], e$x1[k]), y2 = ifelse(at1, e$y1[n], e$y1[k]))
}

# Whether the direction from (x, y) to (bx, by) lies strictly inside the
# sector swept counter-clockwise from ray 1 to ray 2 of r.
in_sector <- function(x, y, r, bx, by) {
  s12 <- side(x, y, r$x1, r$y1, r$x2, r$y2)
  s1b <- side(x, y, r$x1, r$y1, bx, by)
  sb2 <- side(x, y, bx, by, r$x2, r$y2)
  opposite <- (r$x1 - x) * (r$x2 - x) + (r$y1 - y) * (r$y2 - y) < 0
  ifelse(s12 > 0, s1b > 0 & sb2 > 0,
         ifelse(s12 < 0, s1b > 0 | sb2 > 0,
                # A straight run: the half-plane to its left; a spike: all.
                !opposite | s1b > 0))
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

# The pairs of edges that meet among those that `keep(a, b)` admits, as a
# two-column matrix ordered by edge number (so by ring, then vertex), or
# NULL. Edges are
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
  o <- order(lo, hi)
  pairs <- cbind(lo[o], hi[o])
  pairs[!duplicated(pairs), , drop = FALSE]
}

# Whether segments p0-p1 and q0-q1 share a point; their boxes overlap.
segments_meet <- function(px0, py0, px1, py1, qx0, qy0, qx1, qy1) {
  d1 <- side(px0, py0, px1, py1, qx0, qy0)
  d2 <- side(px0, py0, px1, py1, qx1, qy1)
  d3 <- side(qx0, qy0, qx1, qy1, px0, py0)
  d4 <- side(qx0, qy0, qx1, qy1, px1, py1)
  (d1 * d2 < 0 & d3 * d4 < 0) |
    (d1 == 0 & in_box(qx0, qy0, px0, py0, px1, py1)) |
    (d2 == 0 & in_box(qx1, qy1, px0, py0, px1, py1)) |
    (d3 == 0 & in_box(px0, py0, qx0, qy0, qx1, qy1)) |
    (d4 == 0 & in_box(px1, py1, qx0, qy0, qx1, qy1))
}

# Which side of the line a-b point c lies on: 1 left, -1 right, 0 on it.
side <- function(ax, ay, bx, by, cx, cy) {
  sign((bx - ax) * (cy - ay) - (by - ay) * (cx - ax))
}

# Whether point c lies in the box of segment a-b.
in_box <- function(cx, cy, ax, ay, bx, by) {
  cx >= pmin(ax, bx) & cx <= pmax(ax, bx) & cy >= pmin(ay, by) &
    cy <= pmax(ay, by)
}

# The innermost ring around each ring (NA for none and for rings of zero
# area), for rings that neither cross nor share edges: each ring then lies
# inside or outside each other one, touching it at most at points, which
# `touch` lists (x, y) so that they decide nothing.
ring_parents <- function(rings, touch = NULL, name = "window") {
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
    if (!length(around)) next
    around <- around[order(area[around])]
    # Matching x and y apart marks a few more vertices than touch, which
    # only narrows the choice.
    free <- !(rings[[i]]$x %in% touch$x & rings[[i]]$y %in% touch$y)
    for (j in around) {
      inside <- ring_inside(rings[[i]], rings[[j]], free)
      if (is.na(inside)) {
        abort("'", name, "' rings ", min(i, j), " and ", max(i, j), " lie on ",
              "one another: every vertex of ring ", i, " lies on ring ", j,
              "; rings must not repeat or share edges", arg = name,
              kind = "window")
      }
      if (inside) {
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

# Whether ring a lies inside ring b, for rings that neither cross nor share
# edges, from one vertex of a off b: the first of those `free` (touching no
# other ring), else the first found off b, else the middle of an edge, else
# a point inside a (b may touch a at every vertex and every edge's middle;
# its edges then lie outside a, so a's inside is all inside b or all
# outside it). NA when all of these lie on b.
ring_inside <- function(a, b, free = rep(TRUE, length(a$x))) {
  v <- which(free)[1]
  if (is.na(v)) {
    m <- length(a$x)
    nxt <- c(seq_len(m)[-1], 1L)
    px <- c(a$x, (a$x + a$x[nxt]) / 2)
    py <- c(a$y, (a$y + a$y[nxt]) / 2)
    for (v in seq_along(px)) {
      if (!point_on_ring(px[v], py[v], b)) {
        return(point_in_ring(px[v], py[v], b))
      }
    }
    p <- ring_interior_point(a)
    if (!is.null(p) && !point_on_ring(p[1], p[2], b)) {
      return(point_in_ring(p[1], p[2], b))
    }
    return(NA)
  }
  point_in_ring(a$x[v], a$y[v], b)
}

# A point strictly inside a simple ring of non-zero area: the centre of the
# triangle of its lowest-leftmost vertex v and v's neighbours, which lies
# inside the ring unless other vertices lie in that triangle; then the middle
# of v and the one of them farthest from the neighbours' line, which v sees
# across the ring's inside. NULL for a ring without area.
ring_interior_point <- function(ring) {
  e <- ring_edges(list(ring))
  x <- e$x0
  y <- e$y0
  m <- length(x)
  if (m < 3L) return(NULL)
  v <- order(x, y)[1]
  u <- if (v == 1L) m else v - 1L
  w <- if (v == m) 1L else v + 1L
  turn <- side(x[u], y[u], x[v], y[v], x[w], y[w])
  if (turn == 0) return(NULL)
  others <- setdiff(seq_len(m), c(u, v, w))
  # In the closed triangle: no vertex on the wrong side of any of its edges.
  inside <- others[side(x[u], y[u], x[v], y[v], x[others], y[others]) != -turn &
                     side(x[v], y[v], x[w], y[w], x[others], y[others]) != -turn &
                     side(x[w], y[w], x[u], y[u], x[others], y[others]) != -turn]
  if (!length(inside)) {
    return(c((x[u] + x[v] + x[w]) / 3, (y[u] + y[v] + y[w]) / 3))
  }
  reach <- abs((x[w] - x[u]) * (y[inside] - y[u]) -
                 (y[w] - y[u]) * (x[inside] - x[u]))
  q <- inside[which.max(reach)]
  c((x[v] + x[q]) / 2, (y[v] + y[q]) / 2)
}

# Whether a point lies on an edge of a ring, by the same side test as the
# meeting check.
point_on_ring <- function(px, py, ring) {
  x <- ring$x
  y <- ring$y
  m <- length(x)
  if (m == 0L) return(FALSE)
  j <- c(m, seq_len(m - 1L))
  any(side(x[j], y[j], x, y, px, py) == 0 & in_box(px, py, x[j], y[j], x, y))
}

# Even-odd crossing rule for one point, over all edges at once.
point_in_ring <- function(px, py, ring) {
  x <- ring$x
  y <- ring$y
  m <- length(x)
  if (m < 3L) return(FALSE)
  j <- c(m, seq_len(m - 1L))
  spans <- (y > py) != (y[j] > py)
  # Left of the edge's crossing, by the sign of the side test rather than a
  # division, so that it agrees with the meeting check.
  cross <- side(x, y, x[j], y[j], px, py) * sign(y[j] - y) > 0
  sum(spans & cross) %% 2L == 1L
}
