# Makes the demo pattern shipped in data/: a simulated tissue section of
# 1000 x 800 microns with a round lumen (a hole in the window) and four cell
# types. Run from the repository root: Rscript data-raw/tissue_cells.R
set.seed(20261220, kind = "Mersenne-Twister", normal.kind = "Inversion",
       sample.kind = "Rejection")

# Window: an irregular counter-clockwise outline and a clockwise lumen.
angle <- seq(0, 2 * pi, length.out = 41)[-41]
outline <- list(x = round(500 + 480 * cos(angle) * (1 + 0.06 * sin(3 * angle)), 1),
                y = round(400 + 380 * sin(angle) * (1 + 0.05 * cos(5 * angle)), 1))
lumen_angle <- rev(seq(0, 2 * pi, length.out = 25)[-25])
lumen <- list(x = round(640 + 90 * cos(lumen_angle), 1),
              y = round(330 + 70 * sin(lumen_angle), 1))
tissue_window <- list(outline, lumen)

inside_ring <- function(x, y, ring) {
  # Even-odd rule against one closed ring.
  inside <- logical(length(x))
  n <- length(ring$x)
  j <- n
  for (i in seq_len(n)) {
    xi <- ring$x[i]; yi <- ring$y[i]; xj <- ring$x[j]; yj <- ring$y[j]
    cross <- ((yi > y) != (yj > y)) & (x < (xj - xi) * (y - yi) / (yj - yi) + xi)
    inside <- xor(inside, cross)
    j <- i
  }
  inside
}
in_window <- function(x, y) inside_ring(x, y, outline) & !inside_ring(x, y, lumen)

keep_inside <- function(x, y, type) {
  ok <- in_window(x, y)
  data.frame(x = x[ok], y = y[ok], type = type)
}

# Tumour: cells packed in a few nests.
nest_x <- c(300, 420, 620, 700, 380)
nest_y <- c(300, 560, 560, 180, 420)
nest <- sample(length(nest_x), 1700, replace = TRUE)
tumour <- keep_inside(nest_x[nest] + rnorm(1700, sd = 45),
                      nest_y[nest] + rnorm(1700, sd = 45), "tumour")
# T cells: gathered around the nests' rims, plus a scatter.
rim <- sample(length(nest_x), 500, replace = TRUE)
rim_angle <- runif(500, 0, 2 * pi)
rim_radius <- rnorm(500, mean = 110, sd = 20)
t_cells <- rbind(
  keep_inside(nest_x[rim] + rim_radius * cos(rim_angle),
              nest_y[rim] + rim_radius * sin(rim_angle), "T cell"),
  keep_inside(runif(300, 0, 1000), runif(300, 0, 800), "T cell"))
# Macrophages and stroma: spread through the tissue.
macrophages <- keep_inside(runif(700, 0, 1000), runif(700, 0, 800), "macrophage")
stroma <- keep_inside(runif(1400, 0, 1000), runif(1400, 0, 800), "stroma")

tissue_cells <- rbind(tumour, t_cells, macrophages, stroma)
tissue_cells$x <- round(tissue_cells$x, 2)
tissue_cells$y <- round(tissue_cells$y, 2)
tissue_cells$type <- factor(tissue_cells$type,
                            levels = c("tumour", "T cell", "macrophage", "stroma"))
rownames(tissue_cells) <- NULL

save(tissue_cells, file = "data/tissue_cells.rda", compress = "xz", version = 2)
save(tissue_window, file = "data/tissue_window.rda", compress = "xz", version = 2)
