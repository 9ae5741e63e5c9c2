#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer into build/fuzz and runs
# each for a bounded time, starting from the seed corpus in fuzz/corpus.
# Fails on any crash, sanitizer report, hang (10 s on one input) or memory
# blow-up (2 GiB), and prints the inputs tried per target.
#
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_TARGETS   the targets to run (default: all of fuzz/targets.txt)
#   FUZZ_BUILD     build directory (default: build/fuzz in the checkout)
#   FUZZ_CXX       the clang C++ compiler (default: clang++-14)
#   FUZZ_JOBS      parallel compile jobs (default: every core)
#   FUZZ_PARALLEL  targets run at once, each on one core (default: as many
#                  as there are cores, at most every target)
#   PALAVERIX_WERROR  ON makes compiler warnings errors (the test build sets it)
#
# Findings are kept in build/fuzz/artifacts/<target>/; a summary table goes
# to build/fuzz/summary.txt.
set -u -o pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${FUZZ_BUILD:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-$(grep -v '^#' "$here/targets.txt" | tr '\n' ' ')}
cxx=${FUZZ_CXX:-clang++-14}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 4)}
parallel=${FUZZ_PARALLEL:-$(nproc 2>/dev/null || echo 1)}

mkdir -p "$build"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
# The compiler and generator are chosen when the build is first configured.
first=()
[ -f "$build/CMakeCache.txt" ] || first=("${generator[@]}" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if ! cmake -S "$here" -B "$build" "${first[@]}" -DPALAVERIX_WERROR="${PALAVERIX_WERROR:-OFF}" \
    >"$build/configure.log" 2>&1; then
  cat "$build/configure.log"
  echo "fuzz: configuring failed" >&2
  exit 1
fi
# shellcheck disable=SC2086
if ! cmake --build "$build" -j "$jobs" --target $targets >"$build/build.log" 2>&1; then
  tail -n 60 "$build/build.log"
  echo "fuzz: building failed" >&2
  exit 1
fi

# The targets work in private directories under TMPDIR; a target that
# crashes leaves its directory, so they all go at the end.
scratch_base=/dev/shm
[ -w "$scratch_base" ] || scratch_base="$build"
export TMPDIR="$scratch_base/palaverix-fuzz-$$"
mkdir -p "$TMPDIR"
trap 'rm -rf "$TMPDIR"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

summary="$build/summary.txt"
# Runs target $1 and writes its row of the summary to $build/$1.row; exits
# 1 when it found something.
run_target() {
  local t=$1
  local work="$build/work/$t"          # what the run adds to the seeds; not kept
  local artifacts="$build/artifacts/$t"
  local seeds="$here/corpus/$t"
  local log="$build/$t.log"
  rm -rf "$work"
  mkdir -p "$work" "$artifacts"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$artifacts/" -close_fd_mask=1)
  [ -f "$here/$t.dict" ] && args+=(-dict="$here/$t.dict")
  local dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  # The shipped templates are seeds of the filter as they stand.
  [ "$t" = fuzz_filter ] && dirs+=("$here/../templates")
  local start rc took execs result=ok
  start=$(date +%s)
  "$build/$t" "${args[@]}" "${dirs[@]}" >"$log" 2>&1
  rc=$?
  took=$(( $(date +%s) - start ))
  execs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  if [ $rc -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|ALARM: working on the last Unit|out-of-memory|deadly signal' "$log"; then
    result="FAILED (exit $rc)"
    {
      echo "---- $t: last lines of $log"
      tail -n 60 "$log"
      ls "$artifacts"
    } >"$build/$t.failure"
  fi
  printf '%-18s %14s %8s %s\n' "$t" "${execs:-?}" "$took" "$result" >"$build/$t.row"
  [ "$result" = ok ]
}

# The targets run side by side, `parallel` at a time, each for `seconds`.
running=0
for t in $targets; do
  rm -f "$build/$t.row" "$build/$t.failure"
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
wait

status=0
printf '%-18s %14s %8s %s\n' target executions seconds result >"$summary"
for t in $targets; do
  if [ -f "$build/$t.failure" ]; then
    cat "$build/$t.failure" >&2
    status=1
  fi
  if [ -f "$build/$t.row" ]; then
    tee -a "$summary" <"$build/$t.row"
  else
    printf '%-18s %14s %8s %s\n' "$t" "?" "?" "FAILED (no result)" | tee -a "$summary"
    status=1
  fi
done
[ $status -eq 0 ] && echo "fuzz: all targets ran clean"
exit $status
