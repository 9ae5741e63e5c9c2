#!/bin/sh
# Starts Palaverix under a virtual X display (xvfb-run, Debian package
# "xvfb"), saves a picture of the window on each of its seven tabs, then
# starts it once more without a window and saves pictures of the pages a
# visitor sees (login, forum choice, chat pages, a refusal) on a phone
# (390 px wide) and on a desktop screen (1280 px), through Chromium and
# e2e's playwright-core (scripts/screenshots-pages.mjs). Names the folder
# that holds them.
#
#   scripts/screenshots.sh [output-folder]     (default: screenshots/)
#
# The program is taken from $PALAVERIX_BINARY, or else from the first build
# folder of this checkout that holds one (build/release, which
# scripts/run.sh builds, first). It runs in a scratch working folder of its
# own, with a settings file that gives it a free port, the shipped templates
# (or those in $PALAVERIX_TEMPLATES) and a few forums and login fields to
# show.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
binary=${PALAVERIX_BINARY:-}
if [ -z "$binary" ]; then
  for candidate in "$here"/build/release/palaverix "$here"/build/palaverix "$here"/build/*/palaverix \
                   "$here"/build-*/palaverix; do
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

if ! command -v node >/dev/null 2>&1; then
  echo "screenshots.sh: node is missing (bash scripts/setup.sh installs it)" >&2
  exit 1
fi
templates=${PALAVERIX_TEMPLATES:-$here/templates}
templates=$(cd "$templates" && pwd)

out=${1:-$here/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d /tmp/palaverix-screenshots-run-XXXXXX)
server=
trap 'if [ -n "$server" ]; then kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; fi; rm -rf "$work"' EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
       echo $((20000 + $$ % 20000)))
printf '%s\r\n' \
  "[Palaverix]" \
  "PortNumber=$port" \
  "HTMLPath=$templates\\" \
  "LocalServerName=localhost" \
  "ShowAllMessages=1" \
  "ShowHostName= 0" \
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

count=$(grep -c '\.png$' "$work/stderr.txt" || true)
if [ "$count" -ne 7 ]; then
  echo "screenshots.sh: expected 7 pictures of the window, the program saved $count" >&2
  cat "$work/stderr.txt" >&2
  exit 1
fi
grep '\.png$' "$work/stderr.txt"

# The pages, from the same settings, with no window.
if [ ! -d "$here/e2e/node_modules/playwright-core" ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix "$here/e2e" --no-audit --no-fund --loglevel=error
fi
cd "$work"
QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} "$binary" >"$work/server.txt" 2>&1 &
server=$!
cd "$here"
node "$here/scripts/screenshots-pages.mjs" "http://localhost:$port" "$out" || {
  echo "screenshots.sh: the pictures of the pages failed; the server said:" >&2
  cat "$work/server.txt" >&2
  exit 1
}
echo "Screenshots of the seven tabs and of the pages are in: $out"
