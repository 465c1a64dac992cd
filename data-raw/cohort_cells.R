# Makes the simulated cohort shipped in data/: 12 patients in two
# conditions (6 responders, 6 non-responders), 3 images each, in a 400 x 400
# micron square. Responders' T cells gather closer around the tumour cells;
# each patient has its own level of gathering too, so that images of one
# patient resemble each other. Run from the repository root:
# Rscript data-raw/cohort_cells.R
set.seed(20270104, kind = "Mersenne-Twister", normal.kind = "Inversion",
       sample.kind = "Rejection")

side <- 400
cohort_window <- list(list(x = c(0, side, side, 0), y = c(0, 0, side, side)))

inside <- function(x, y) x >= 0 & x <= side & y >= 0 & y <= side

one_image <- function(id, patient, condition, gathered) {
  # Tumour: two nests.
  nest <- cbind(runif(2, 80, 320), runif(2, 80, 320))
  k <- sample(2, 150, replace = TRUE)
  tx <- nest[k, 1] + rnorm(150, sd = 40)
  ty <- nest[k, 2] + rnorm(150, sd = 40)
  keep <- inside(tx, ty)
  tx <- tx[keep]; ty <- ty[keep]
  # T cells: a share beside a tumour cell, the others anywhere.
  n_t <- 80
  near <- runif(n_t) < gathered
  at <- sample(length(tx), n_t, replace = TRUE)
  cx <- ifelse(near, tx[at] + rnorm(n_t, sd = 12), runif(n_t, 0, side))
  cy <- ifelse(near, ty[at] + rnorm(n_t, sd = 12), runif(n_t, 0, side))
  keep <- inside(cx, cy)
  cx <- cx[keep]; cy <- cy[keep]
  n_s <- 120
  sx <- runif(n_s, 0, side); sy <- runif(n_s, 0, side)
  data.frame(x = round(c(tx, cx, sx), 2), y = round(c(ty, cy, sy), 2),
             type = rep(c("tumour", "T cell", "stroma"),
                        c(length(tx), length(cx), n_s)),
             image = id, patient = patient, condition = condition,
             stringsAsFactors = FALSE)
}

patients <- data.frame(patient = sprintf("P%02d", 1:12),
                       condition = rep(c("non-responder", "responder"), each = 6),
                       age = round(runif(12, 45, 80)), stringsAsFactors = FALSE)
# The patient's share of gathered T cells: 0.15 without, 0.35 with a
# response, varying between patients.
patients$gathered <- pmin(0.9, pmax(0, 0.15 + 0.2 * (patients$condition == "responder") +
                                      rnorm(12, sd = 0.06)))

parts <- list()
for (p in seq_len(nrow(patients))) {
  for (k in 1:3) {
    id <- sprintf("%s-%d", patients$patient[p], k)
    # Images of a patient vary a little around the patient's share.
    share <- pmin(0.9, pmax(0, patients$gathered[p] + rnorm(1, sd = 0.03)))
    parts[[id]] <- one_image(id, patients$patient[p], patients$condition[p], share)
  }
}
cohort_cells <- do.call(rbind, parts)
rownames(cohort_cells) <- NULL
cohort_cells$type <- factor(cohort_cells$type, levels = c("tumour", "T cell", "stroma"))
cohort_cells$condition <- factor(cohort_cells$condition,
                                 levels = c("non-responder", "responder"))
first <- !duplicated(cohort_cells$image)
cohort_design <- data.frame(image = cohort_cells$image[first],
                            patient = cohort_cells$patient[first],
                            condition = cohort_cells$condition[first],
                            stringsAsFactors = FALSE)
cohort_design$age <- patients$age[match(cohort_design$patient, patients$patient)]

save(cohort_cells, file = "data/cohort_cells.rda", compress = "xz")
save(cohort_design, file = "data/cohort_design.rda", compress = "xz")
save(cohort_window, file = "data/cohort_window.rda", compress = "xz")
