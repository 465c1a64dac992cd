nearest_routine <- function(x, y, labels, qx, qy) {
  .Call("_tarnWeave_nearestLabelsR", x, y, labels, qx, qy, PACKAGE = "tarnWeave")
}

test_that("coordinates whose squared distances would overflow or underflow are refused", {
  ok <- list(x = c(0, 1, 2), y = c(0, 1, 0), labels = c(1L, 2L, 1L),
             qx = c(0.5, 2), qy = c(0, 1))
  with_arg <- function(...) utils::modifyList(ok, list(...))
  limits <- "0 or of magnitude within [1e-130, 1e150]"
  cases <- data.frame(message = c(
    paste0("'x' must be ", limits, " for its squared distances to be exact enough: element 2 is "),
    paste0("'y' must be ", limits, " for its squared distances to be exact enough: element 3 is "),
    paste0("'qx' must be NA, infinite, ", limits, " for its squared distances to be exact enough: element 1 is "),
    paste0("'qy' must be NA, infinite, ", limits, " for its squared distances to be exact enough: element 2 is ")))
  cases$args <- list(
    with_arg(x = c(0, 1e200, 2)),
    with_arg(y = c(0, 1, -1e-200)),
    with_arg(qx = c(3e200, 2)),
    with_arg(qy = c(0, 1e-131)))
  for (i in seq_len(nrow(cases))) {
    expect_error(do.call(nearest_routine, cases$args[[i]]), cases$message[i],
                 fixed = TRUE, info = i)
  }
  # Overflow made both distances +inf, a tie that label 1 won.
  expect_error(nearest_labels(c(0, 1e200), c(0, 0), 1:2, 3e200, 0), "'x' must be 0")
})

test_that("the limits themselves, zero, NA and infinite queries are accepted", {
  x <- c(-1e150, 1e150, 0, 1e-130)
  y <- c(0, 0, 1e150, -1e-130)
  labels <- c(1L, 2L, 3L, 4L)
  qx <- c(-1e150, 1e150, NA, Inf, 0, 2e-130)
  qy <- c(0, 1e-130, 0, 0, 1e150, 0)
  expect_identical(nearest_routine(x, y, labels, qx, qy),
                   c(1L, 2L, NA, 1L, 3L, 4L))
})

test_that("label values as large as an integer allows come back unchanged", {
  big <- .Machine$integer.max
  x <- c(0, 1, 2, 3)
  y <- c(0, 3, 0, 0)
  labels <- c(big, 7L, big, 1L)
  # (1, 0): two points of big tie; (2.5, 0): big and 1 tie once each, so the
  # smaller label; an infinite query counts every point.
  expect_identical(
    nearest_routine(x, y, labels, c(1, 1, 3, 2.5, Inf), c(0, 2.5, 0, 0, 0)),
    c(big, 7L, 1L, 1L, big))
})
