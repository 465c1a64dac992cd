library(tarnWeave)
library(future)
# Four slides: the shipped section, and three with its cell types shuffled.
set.seed(1)
cohort <- do.call(rbind, lapply(1:4, function(k) {
  cells <- tissue_cells
  if (k > 1) cells$type <- sample(cells$type)
  cells$image <- paste0("slide", k)
  cells
}))
windows <- setNames(rep(list(tissue_window), 4), paste0("slide", 1:4))

# Each image is one Slurm job, written from the template tarnWeave ships.
plan(future.batchtools::batchtools_slurm,
     template = system.file("batchtools", "slurm.tmpl", package = "tarnWeave"),
     resources = list(ncpus = 1, memory = 500, walltime = 600))
curves <- local_curves(cohort$x, cohort$y, cohort$type,
                       breaks = seq(0, 60, by = 10), window = windows,
                       image = cohort$image)
summary(curves)
