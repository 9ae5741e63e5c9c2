#!/usr/bin/env bash
# Runs a test program on a display of its own: an Xvfb server on a display
# number it picks itself (-displayfd, so parallel runs never meet), with Qt's
# xcb platform, and stops the server afterwards.
#
#   on_display.sh PROGRAM [ARGS...]
#
# Without Xvfb, or when the program reports a test skipped, the run counts as
# skipped (exit code 77), unless PALAVERIX_DISPLAY_REQUIRED is set, as
# scripts/test.sh does: then both fail.
set -u -o pipefail

required=${PALAVERIX_DISPLAY_REQUIRED:-}

give_up() {
  echo "on_display: $1" >&2
  if [[ -n "$required" ]]; then exit 1; fi
  exit 77
}

command -v Xvfb >/dev/null 2>&1 || give_up "Xvfb is missing: bash scripts/setup.sh installs it (package xvfb)"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/palaverix-display.XXXXXX")
xvfb_pid=
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Xvfb writes its display number to the file once it accepts clients.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s "$scratch/display" ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
number=$(tr -dc '0-9' <"$scratch/display")
if [[ -z "$number" ]]; then
  cat "$scratch/xvfb.log" >&2
  give_up "Xvfb did not start"
fi

DISPLAY=":$number" QT_QPA_PLATFORM=xcb "$@" 2>&1 | tee "$scratch/output"
status=${PIPESTATUS[0]}
if [[ $status -ne 0 ]]; then exit "$status"; fi
if grep -q '^\[  SKIPPED \]' "$scratch/output"; then
  give_up "a test was skipped on display :$number"
fi
exit 0
