# Builds the output-writing floor of the local curve benchmarks (allocate an
# R array of the output's size and fill it once) and returns the path of its
# shared object. `dir` is the folder of the calling script.
build_floor_writer <- function(dir) {
  build <- file.path(tempdir(), "writer")
  dir.create(build, showWarnings = FALSE)
  invisible(file.copy(file.path(dir, "local_curves_writer.cpp"), build))
  old <- setwd(build)
  on.exit(setwd(old))
  system2(file.path(R.home("bin"), "R"),
          c("CMD", "SHLIB", "-o", "writer.so", "local_curves_writer.cpp"), stdout = FALSE)
  writer <- file.path(build, "writer.so")
  if (!file.exists(writer)) stop("could not build the output-writing floor")
  writer
}
