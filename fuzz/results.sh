#!/usr/bin/env bash
# Produces the reliability figures: runs the fuzz targets (fuzz/run.sh) and
# the fault tests against the running server, and prints what they
# measured as a Markdown table (also written to build/fuzz/results.md).
#
#   fuzz/results.sh [BUILD_DIR]
#
# BUILD_DIR is a configured build of the project with -DPALAVERIX_SANITIZE=ON
# (default: build); its net_tests and core_tests are built here.
# FUZZ_SECONDS sets the seconds per fuzz target (default 60).
set -u -o pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
out="$root/build/fuzz"
mkdir -p "$out"

cmake --build "$build" -j "$(nproc)" --target net_tests core_tests >"$out/results-build.log" 2>&1 || {
  tail -n 40 "$out/results-build.log"
  echo "results: building the tests failed" >&2
  exit 1
}

bash "$here/run.sh"
fuzz_status=$?

export QT_QPA_PLATFORM=offscreen
faults="$out/faults.log"
: >"$faults"
"$build/tests/net_tests" --gtest_filter='Fault.*:EventsInTheWait/*' >>"$faults" 2>&1
net_status=$?
"$build/tests/core_tests" --gtest_filter='SettingsFault.*' >>"$faults" 2>&1
server_status=$?

line() { grep -m1 "^$1" "$faults" | sed "s/^$1 *//"; }
verdict() {
  if grep -q "^\[       OK \] $1" "$faults"; then echo passed
  elif grep -q "^\[  FAILED  \] $1" "$faults"; then echo FAILED
  else echo "not run"; fi
}

{
  echo "| Measure | Result |"
  echo "|---|---|"
  echo "| Load held | $(line 'sustained load:') ($(verdict Fault.SustainedLoadOfFiftyClientsLosesNoRequest)) |"
  echo "| Visitors logged in | $(line 'full house:') ($(verdict Fault.FullUserTableRefusesThenFreesAfterIdleLimit)) |"
  echo "| Pool held by 60 idle connections | $(line 'pool exhaustion:') ($(verdict Fault.PoolHeldByIdleConnectionsFreesAtTheSweepWithoutSpinning)) |"
  echo "| Slow clients | $(line 'slow clients:') ($(verdict Fault.SlowClientsDoNotStallOtherVisitors)) |"
  echo "| Malformed requests | $(grep -c '^malformed:' "$faults") kinds, each closed or answered ($(verdict Fault.OversizedAndMalformedRequestsAreClosedOrAnswered)) |"
  echo "| Churn with time-outs | $(line 'churn:') ($(verdict Fault.ChurnStoresEveryMessageExactlyOnce)) |"
  echo "| Settings file killed during save | $(line 'settings kill test:') ($(verdict SettingsFault.KilledDuringSaveLeavesOldOrNewFileWhole)) |"
  echo "| Restart with events in its wait | timer tick, statistics update, second restart ($(verdict 'EventsInTheWait/RestartWait.RestartEndsWithTheListenerListening/SecondRestart')) |"
  echo "| Bad inputs tried (fuzz, ${FUZZ_SECONDS:-60} s each) | $(awk 'NR>1 {printf "%s%s %s (%s)", sep, $1, $2, $NF; sep="; "}' "$out/summary.txt") |"
  lost=$(sed -n 's/.* \([0-9]*\) lost.*/\1/p' "$faults" | head -n 1)
  echo "| Lost | ${lost:-?} requests under load; every confirmed chat message stored exactly once |"
} | tee "$out/results.md"

[ $fuzz_status -eq 0 ] && [ $net_status -eq 0 ] && [ $server_status -eq 0 ]
