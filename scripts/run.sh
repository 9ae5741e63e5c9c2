#!/usr/bin/env bash
# Builds a release binary of the desktop program (palaverix, with its window)
# and starts it in run/, a working directory of its own that holds the
# settings, language and log files.
#
# On the first start run/ is seeded with a copy of the shipped templates
# (run/templates) and a settings file Palaverix.INI that points at them; later
# starts keep whatever the operator changed there. Without a display the
# program runs headless.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

bash scripts/setup.sh --build

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPALAVERIX_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target palaverix

mkdir -p run
if [[ ! -d run/templates ]]; then
  cp -R templates run/templates
fi
if [[ ! -e run/Palaverix.INI ]]; then
  gmt=$(date +%z)
  # Written with CR LF line ends, as the server writes the file; it reads
  # LF alone as well, but a last line needs its line end. A forum's password
  # is kept here in plain text, so the file is the owner's alone.
  (
    umask 077
    printf '%s\r\n' \
      '[Palaverix]' \
      'LogSettings=2' \
      'PortNumber=8001' \
      'MaxMessages=25' \
      'HTMLPath=templates\' \
      'LocalServerName=' \
      'ShowHostName= 0' \
      'IdleLimit=300' \
      "GMTAdjust=$gmt" \
      'ChatBox=0' \
      'SocketCount=50' \
      'FilterAllHTML=0' \
      'NoFilterIMG=0' \
      'NoFilterFONT=0' \
      'ShowAllMessages=1' \
      'ShowMessageTimes=1' \
      '[Forums]' \
      'ForumMax#000=020' \
      'ForumPassword#000=' \
      'Forum#001=Lounge' \
      'ForumMax#001=020' \
      'ForumPassword#001=' \
      '[LoginFields]' >run/Palaverix.INI
  )
fi

port=$(sed -n 's/^PortNumber=[[:space:]]*\([0-9]*\).*/\1/p' run/Palaverix.INI | head -n1)
echo
echo "Palaverix is starting in $root/run"
echo "Open http://localhost:${port:-8001}/palaverix/ in a browser (Ctrl+C stops the server)."
echo
cd run
exec "$root/build/release/palaverix"
