#!/bin/sh
# Installs tarnWeave (and what it needs from Debian's packages) and runs the
# demo analysis of the simulated tissue section that ships with it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup-debian.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnweave-demo.XXXXXX")
cd "$work"
MAKEFLAGS="-j$(nproc 2>/dev/null || echo 2)" R CMD build --no-manual "$root" > build.log 2>&1 ||
  { cat build.log; exit 1; }
MAKEFLAGS="-j$(nproc 2>/dev/null || echo 2)" R CMD INSTALL tarnWeave_*.tar.gz > install.log 2>&1 ||
  { cat install.log; exit 1; }
Rscript -e 'demo("tissue_analysis", package = "tarnWeave", ask = FALSE, echo = FALSE)'
