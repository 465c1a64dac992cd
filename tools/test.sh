#!/bin/sh
# Runs every test: R CMD build (vignettes included) and R CMD check with the
# testthat suite, the README's cluster example on a one-node Slurm cluster
# (tools/slurm-test.sh, as root), the C++ kernel tests (GoogleTest under
# CTest, built without R) in a Release build and again in a Debug build with
# address and undefined-behaviour sanitizers, then each fuzz target for a
# short time.
# Installs what is missing from Debian's packages first. Every stage runs
# even when an earlier one fails; the runners' summaries come last and the
# exit status is non-zero if any stage failed.
#   TARNWEAVE_JOBS  parallel jobs (default: the number of processors)
#   FUZZ_SECONDS    time per fuzz target (default 25)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup-debian.sh" || exit 1

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnweave-test.XXXXXX")
jobs=${TARNWEAVE_JOBS:-$(nproc 2>/dev/null || echo 2)}
export MAKEFLAGS="-j$jobs"
summary="$work/summary.txt"
: > "$summary"
failed=""
fail() {
  failed="$failed $1"
  echo "$1: FAILED" >> "$summary"
}
cd "$work" || exit 1

echo "== R CMD build"
# Point R at an empty local repository so neither the build nor the check
# reaches out to the network for package indexes.
mkdir -p repo/src/contrib
: > repo/src/contrib/PACKAGES
printf 'options(repos = c(CRAN = "file://%s/repo"))\n' "$work" > Rprofile
export R_PROFILE_USER="$work/Rprofile"
if R CMD build --no-manual "$root" > build.log 2>&1; then
  tarball=$(ls tarnWeave_*.tar.gz)
else
  cat build.log
  tarball=""
  fail "R CMD build"
fi

echo "== R CMD check"
if [ -n "$tarball" ]; then
  status=0
  _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual "$tarball" || status=$?
  log=tarnWeave.Rcheck/00check.log
  if [ -f tarnWeave.Rcheck/tests/testthat.Rout.fail ]; then
    tail -n 60 tarnWeave.Rcheck/tests/testthat.Rout.fail
  fi
  if grep -q -E '^Status:.*(ERROR|WARNING)' "$log" || [ "$status" -ne 0 ]; then
    echo "R CMD check reported an ERROR or WARNING (see $work/$log)"
    fail "R CMD check"
  fi
  line=$(grep -h -E '^\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' \
    tarnWeave.Rcheck/tests/testthat.Rout tarnWeave.Rcheck/tests/testthat.Rout.fail \
    2>/dev/null | tail -n 1)
  echo "testthat: ${line:-no summary line}" >> "$summary"
fi

echo "== Slurm cohort"
# The README's cluster example on a one-node Slurm cluster that
# tools/slurm-test.sh starts and stops, with the built tarball installed.
if [ -z "$tarball" ]; then
  echo "no tarball to install"
  fail "slurm cohort"
else
  mkdir -p slurm-lib
  status=0
  if R CMD INSTALL --library="$work/slurm-lib" "$tarball" > slurm-install.log 2>&1; then
    sh "$root/tools/slurm-test.sh" "$work/slurm-lib" > slurm.log 2>&1 || status=$?
    cat slurm.log
  else
    tail -n 40 slurm-install.log
    status=1
  fi
  if [ "$status" -eq 0 ]; then
    grep '^slurm cohort: passed' slurm.log | tail -n 1 >> "$summary"
  else
    fail "slurm cohort"
  fi
fi

# kernel_tests NAME CMAKE-ARGUMENTS...: build tests/cpp in $work/NAME, run CTest.
kernel_tests() {
  name=$1
  shift
  echo "== C++ kernel tests, $name"
  if ! cmake -S "$root/tests/cpp" -B "$work/$name" "$@" > "$name.cmake.log" 2>&1; then
    cat "$name.cmake.log"
    fail "kernel tests, $name"
    return
  fi
  if ! cmake --build "$work/$name" -j "$jobs" > "$name.make.log" 2>&1; then
    tail -n 60 "$name.make.log"
    fail "kernel tests, $name"
    return
  fi
  ctest --test-dir "$work/$name" -j "$jobs" --output-on-failure > "$name.ctest.log" 2>&1
  rc=$?
  # Failures with their output, then CTest's summary.
  sed -n '/tests passed/,$p' "$name.ctest.log"
  [ "$rc" -eq 0 ] || { grep -E -B 2 -A 40 '\*\*\*Failed|\*\*\*Exception|Failed  ' \
    "$name.ctest.log" | head -n 120; fail "kernel tests, $name"; }
  echo "ctest, $name: $(grep -E 'tests passed' "$name.ctest.log" | tail -n 1)" >> "$summary"
}
kernel_tests release -DCMAKE_BUILD_TYPE=Release
# Stack traces make a sanitizer finding readable in the CI log.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
kernel_tests sanitizers -DCMAKE_BUILD_TYPE=Debug -DTARNWEAVE_SANITIZE=ON

echo "== Fuzzing"
# A fixed seed keeps CI runs comparable; tools/fuzz.sh alone draws a new one.
if FUZZ_JOBS=$jobs FUZZ_SEED=${FUZZ_SEED:-1} \
     sh "$root/tools/fuzz.sh" "${FUZZ_SECONDS:-25}" "$work/fuzz" > fuzz.log 2>&1; then
  :
else
  fail "fuzzing"
fi
grep -v '^fuzz summary' fuzz.log
grep '^fuzz summary' fuzz.log >> "$summary" || echo "fuzz summary: none (see $work/fuzz.log)" >> "$summary"

echo "== Summary"
cat "$summary"
if [ -n "$failed" ]; then
  echo "FAILED:$failed (logs in $work)"
  exit 1
fi
echo "all tests passed"
