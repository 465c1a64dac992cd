# Run by tools/slurm-test.sh on the cluster it starts (SLURM_CONF set, the
# working directory its own): runs the README's cluster example, shipped as
# inst/examples/cohort-slurm.R, and checks that its images ran as Slurm
# jobs and that its values are those of plan(sequential).
#   Rscript tools/slurm-check.R README.md
readme <- commandArgs(TRUE)[1]
script <- system.file("examples", "cohort-slurm.R", package = "tarnWeave")
fail <- function(...) {
  cat("slurm-check:", ..., "\n")
  quit(status = 1)
}
if (!nzchar(script)) fail("the installed tarnWeave has no examples/cohort-slurm.R")
# The README shows the script whole, so it shows what runs here.
shown <- paste(readLines(readme), collapse = "\n")
if (!grepl(paste(readLines(script), collapse = "\n"), shown, fixed = TRUE)) {
  fail("README.md does not show inst/examples/cohort-slurm.R as it is")
}

# Every job the cluster has seen, finished ones included (MinJobAge keeps them).
slurm_jobs <- function() {
  out <- system2("squeue", c("--noheader", "--states=all", "--format=%i,%T"),
                 stdout = TRUE)
  jobs <- do.call(rbind, strsplit(out, ",", fixed = TRUE))
  if (is.null(jobs)) jobs <- matrix(character(0), 0, 2)
  data.frame(id = jobs[, 1], state = jobs[, 2])
}
before <- slurm_jobs()$id

# The example's one cohort call, to repeat under plan(sequential).
is_curves_call <- function(e) {
  is.call(e) && identical(e[[1]], as.name("<-")) &&
    identical(e[[2]], as.name("curves"))
}
call <- Find(is_curves_call, as.list(parse(script)))
if (is.null(call)) fail("the example has no 'curves <- local_curves(...)'")
call <- call[[3]]

run <- new.env()
took <- system.time(sys.source(script, envir = run))[["elapsed"]]
if (!inherits(future::plan(), "batchtools_slurm")) {
  fail("the example did not leave a batchtools_slurm plan")
}
jobs <- slurm_jobs()
jobs <- jobs[!jobs$id %in% before, ]
images <- length(unique(eval(call$image, run)))
if (nrow(jobs) != images || any(jobs$state != "COMPLETED")) {
  fail("expected", images, "completed Slurm jobs, one per image; squeue has",
       paste0(jobs$id, " ", jobs$state, collapse = ", "))
}

future::plan("sequential")
sequential <- eval(call, run)
if (!identical(run$curves$value, sequential$value)) {
  fail("values under Slurm differ from plan(sequential) at",
       sum(run$curves$value != sequential$value, na.rm = TRUE), "entries")
}
if (!identical(run$curves, sequential)) {
  fail("the result under Slurm differs from plan(sequential) beyond its values")
}
cat(sprintf(paste("slurm cohort: passed (%d images of %d points as Slurm jobs %s,",
                  "values identical to plan(sequential), %.1f s under Slurm)\n"),
            images, length(eval(call[[2]], run)), paste(jobs$id, collapse = " "), took))
