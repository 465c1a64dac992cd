# Regenerates the call wrappers in a scratch copy of the package and fails
# when they differ from the committed ones.
pkg <- normalizePath(commandArgs(trailingOnly = TRUE)[1])
scratch <- file.path(tempfile("wrappers"), "pkg")
dir.create(file.path(scratch, "src"), recursive = TRUE)
dir.create(file.path(scratch, "R"))
file.copy(file.path(pkg, c("DESCRIPTION", "NAMESPACE")), scratch)
file.copy(list.files(file.path(pkg, "src"), pattern = "\\.(cpp|h)$",
                     full.names = TRUE), file.path(scratch, "src"))
file.copy(list.files(file.path(pkg, "R"), full.names = TRUE),
          file.path(scratch, "R"))
suppressMessages(Rcpp::compileAttributes(scratch))
stale <- character(0)
for (f in c("src/RcppExports.cpp", "R/RcppExports.R")) {
  if (!identical(readLines(file.path(pkg, f)), readLines(file.path(scratch, f))))
    stale <- c(stale, f)
}
if (length(stale)) {
  message("stale generated files (run Rcpp::compileAttributes()): ",
          paste(stale, collapse = ", "))
  quit(status = 1)
}
cat("generated call wrappers are up to date\n")
