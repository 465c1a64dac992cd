#!/bin/sh
# Runs every test: the C++ kernel tests (GoogleTest under CTest, built
# without R) and R CMD check of the built package (testthat inside).
# Installs what is missing from Debian's packages first.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup-debian.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnweave-test.XXXXXX")
jobs=$(nproc 2>/dev/null || echo 2)
export MAKEFLAGS="-j$jobs"

echo "== R CMD build and check"
cd "$work"
# Point R at an empty local repository so the check never reaches out to
# the network for package indexes.
mkdir -p repo/src/contrib
: > repo/src/contrib/PACKAGES
printf 'options(repos = c(CRAN = "file://%s/repo"))\n' "$work" > Rprofile
export R_PROFILE_USER="$work/Rprofile"
R CMD build --no-manual --no-build-vignettes "$root" > build.log 2>&1 ||
  { cat build.log; exit 1; }
tarball=$(ls tarnWeave_*.tar.gz)
status=0
_R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual "$tarball" || status=$?
log=tarnWeave.Rcheck/00check.log
if [ -f tarnWeave.Rcheck/tests/testthat.Rout.fail ]; then
  tail -n 60 tarnWeave.Rcheck/tests/testthat.Rout.fail
fi
if grep -q -E '^Status:.*(ERROR|WARNING)' "$log" || [ "$status" -ne 0 ]; then
  echo "R CMD check reported an ERROR or WARNING (see $work/$log)"
  exit 1
fi
echo "== testthat summary"
grep -E '^\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' \
  tarnWeave.Rcheck/tests/testthat.Rout | tail -n 1

echo "== C++ kernel tests"
cmake -S "$root/tests/cpp" -B "$work/build" -DCMAKE_BUILD_TYPE=Release > cmake.log 2>&1 ||
  { cat cmake.log; exit 1; }
cmake --build "$work/build" -j "$jobs" > make.log 2>&1 || { cat make.log; exit 1; }
ctest --test-dir "$work/build" -j "$jobs" --output-on-failure
