#!/bin/sh
# Starts Palaverix under a virtual X display (xvfb-run, Debian package
# "xvfb"), saves a picture of the window on each of its seven tabs and
# names the folder that holds them.
#
#   scripts/screenshots.sh [output-folder]
#
# The program is taken from $PALAVERIX_BINARY, or else from the first build
# folder of this checkout that holds one. It runs in a scratch working
# folder of its own, with a settings file that gives it a free port, the
# shipped templates and a few forums and login fields to show.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
binary=${PALAVERIX_BINARY:-}
if [ -z "$binary" ]; then
  for candidate in "$here"/build/palaverix "$here"/build-*/palaverix; do
    if [ -x "$candidate" ]; then binary=$candidate; break; fi
  done
fi
if [ -z "$binary" ] || [ ! -x "$binary" ]; then
  echo "screenshots.sh: no palaverix program found; build it or set PALAVERIX_BINARY" >&2
  exit 1
fi
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "screenshots.sh: xvfb-run is missing (apt-get install xvfb)" >&2
  exit 1
fi

out=${1:-$(mktemp -d /tmp/palaverix-screenshots-XXXXXX)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d /tmp/palaverix-screenshots-run-XXXXXX)
trap 'rm -rf "$work"' EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
       echo $((20000 + $$ % 20000)))
printf '%s\r\n' \
  "[Palaverix]" \
  "PortNumber=$port" \
  "HTMLPath=$here/templates\\" \
  "LocalServerName=localhost" \
  "[Forums]" \
  "Forum#001=Lounge" \
  "ForumMax#001=030" \
  "Forum#002=Help Desk" \
  "ForumPassword#002=secret" \
  "[LoginFields]" \
  "LoginField#001=Email" \
  "LoginField#002=City" > "$work/Palaverix.INI"

(cd "$work" &&
  QT_QPA_PLATFORM=xcb PALAVERIX_SCREENSHOTS="$out" ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$binary" 2>"$work/stderr.txt") || {
  echo "screenshots.sh: the program failed:" >&2
  cat "$work/stderr.txt" >&2
  exit 1
}

count=$(find "$out" -maxdepth 1 -name '*.png' | wc -l)
if [ "$count" -ne 7 ]; then
  echo "screenshots.sh: expected 7 pictures, found $count in $out" >&2
  cat "$work/stderr.txt" >&2
  exit 1
fi
ls -1 "$out"
echo "Screenshots of the seven tabs are in: $out"
