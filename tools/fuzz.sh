#!/bin/sh
# Builds the libFuzzer targets (tests/fuzz, clang with address and
# undefined-behaviour sanitizers) and runs each for a bounded time.
#   tools/fuzz.sh [seconds per target] [build directory]
# Defaults: 60 s, $TMPDIR/tarnweave-fuzz. FUZZ_JOBS targets run at once
# (default: the number of processors); FUZZ_SEED fixes libFuzzer's seed
# (default 0: a new one each run). Inputs that grow coverage are kept in
# <build>/corpus/<target>, so a later run goes on from there; the seeds in
# tests/fuzz/corpus/<target>, when present, are replayed first. A failing
# input is written to <build>/failures/<target>/; replay it with
#   <build>/<target> <file>
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-${TMPDIR:-/tmp}/tarnweave-fuzz}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
seed=${FUZZ_SEED:-0}
cxx=${FUZZ_CXX:-clang++}

mkdir -p "$build"
if ! cmake -S "$root/tests/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" \
       > "$build/cmake.log" 2>&1 ||
   ! cmake --build "$build" -j "$jobs" > "$build/make.log" 2>&1; then
  cat "$build/cmake.log" "$build/make.log" 2>/dev/null | tail -n 40
  echo "fuzz summary: the fuzz targets did not build"
  exit 1
fi
targets=$(cat "$build/targets.txt")

run_target() {
  t=$1
  mkdir -p "$build/corpus/$t" "$build/failures/$t"
  seeds=""
  [ -d "$root/tests/fuzz/corpus/$t" ] && seeds="$root/tests/fuzz/corpus/$t"
  # shellcheck disable=SC2086
  "$build/$t" -max_total_time="$seconds" -seed="$seed" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/failures/$t/" "$build/corpus/$t" $seeds \
    > "$build/$t.log" 2>&1
  echo $? > "$build/$t.rc"
}

# Run the targets in batches of $jobs.
running=0
for t in $targets; do
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait
    running=0
  fi
done
wait

failed=0
total=0
count=0
for t in $targets; do
  rc=$(cat "$build/$t.rc")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log" | tail -n 1)
  runs=${runs:-0}
  total=$((total + runs))
  count=$((count + 1))
  if [ "$rc" -eq 0 ]; then
    echo "$t: $runs runs, no failure"
  else
    failed=$((failed + 1))
    echo "$t: FAILED (exit $rc) after $runs runs; log $build/$t.log"
    grep -E -A 3 'invariant failed|runtime error|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)' \
      "$build/$t.log" | head -n 30
    ls "$build/failures/$t/" 2>/dev/null | sed "s|^|  input: $build/failures/$t/|"
  fi
done
echo "fuzz summary: $count targets, $total runs in ${seconds} s each, $failed failed"
[ "$failed" -eq 0 ]
