# Shared by the benchmarks that run each method in a fresh R process (so
# that one method's memory does not count against the next): the child
# times its call and reads its peak, the parent starts it and reads the
# figures from the child's last line. Linux (peak memory from /proc).

status_bytes <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

# The value of call(), the seconds it took and the growth of the resident
# set's high-water mark during it (reset just before it).
first_call <- function(call) {
  gc()
  writeLines("5", "/proc/self/clear_refs")
  before <- status_bytes("VmRSS")
  t0 <- bench::hires_time()
  value <- call()
  seconds <- as.numeric(bench::hires_time() - t0)
  list(value = value, seconds = seconds, peak = status_bytes("VmHWM") - before)
}

# Seconds of k more calls, each after a collection.
more_calls <- function(call, k) {
  vapply(seq_len(k), function(i) {
    gc()
    t0 <- bench::hires_time()
    call()
    as.numeric(bench::hires_time() - t0)
  }, 0)
}

# The numbers on the last line a fresh Rscript running script with args
# prints, under the given names.
child_figures <- function(script, args, names, env = character()) {
  out <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), args),
                 stdout = TRUE, env = env)
  v <- suppressWarnings(as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]]))
  stats::setNames(as.list(v[seq_along(names)]), names)
}
