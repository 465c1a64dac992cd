#!/bin/sh
# Installs, from Debian's packages only, what building and testing tarnWeave needs.
# Safe to run again: packages already present are skipped by apt.
#   tools/setup-debian.sh          build, demo and test tools
#   tools/setup-debian.sh --bench  also the peers the benchmarks compare against
set -eu

want="r-base-dev r-cran-rcpp r-cran-dqrng r-cran-testthat r-cran-roxygen2 r-cran-pkgbuild \
  r-cran-spatstat.geom r-cran-spatstat.explore r-cran-spatstat.data r-cran-sf \
  r-cran-future r-cran-future.apply r-cran-progressr \
  r-cran-batchtools r-cran-future.batchtools slurm-wlm munge \
  r-cran-knitr r-cran-rmarkdown pandoc \
  r-cran-lme4 r-cran-lmertest r-cran-ggplot2 r-cran-vdiffr \
  r-bioc-singlecellexperiment r-bioc-hdf5array r-bioc-delayedarray r-bioc-rhdf5 \
  cmake g++ make libgtest-dev libgmp-dev clang libclang-rt-14-dev"
if [ "${1:-}" = "--bench" ]; then
  want="$want r-cran-fnn r-cran-rann r-cran-bench \
    libnanoflann-dev libgeos-dev"
fi

missing=""
for p in $want; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
