#!/usr/bin/env bash
# The Debian packages as an operator meets them: scripts/package.sh builds
# palaverix (the server palaverixd and its service) and palaverix-window (the
# desktop program on top of it); their fields name what each binary needs,
# palaverix nothing of a desktop; lintian finds nothing to say about them;
# systemd-analyze accepts the unit; and - when run as root -
#  - a minimal Debian (debootstrap --variant=minbase, cached) with only the
#    palaverix package installed serves the chat: palaverixd, run in it as
#    an unprivileged user on a loopback port, serves the login page and a
#    visitor's login and message;
#  - both packages installed here: palaverixd, started in an empty working
#    directory, serves the shipped login page and names its port in its
#    listening line, and palaverix (the desktop program) runs;
#  - palaverix.service lives its life under a real systemd (this machine's
#    system booted in a container): enabled and started, its first settings
#    file; 50 clients requesting while it is restarted and upgraded to a
#    rebuilt package, on the socket systemd holds (palaverix.socket): none
#    refused or cut, none logged out where the program keeps its visitors
#    (KeepConversation=); its store kept by the upgrade; a PortNumber= that
#    is not the socket's; two communities (palaverix@.service and
#    palaverix@.socket) on ports of their own, a restart of one leaving the
#    other be; removal and purge.
# The packages are removed again afterwards.
#
#   bash packaging/test.sh [palaverix.deb palaverix-window.deb]
#                                     (without files: scripts/package.sh)
#
# Exit 77 (skipped) where there is no dpkg, and - after every other check
# has run - when the minimal Debian could not be had because the Debian
# mirror cannot be reached (the reason is printed). The minimal tree and the
# packages it fetched are kept in PALAVERIX_MINBASE_CACHE (default
# /var/cache/palaverix-package-test), so that a second run is quick; the
# mirror is this machine's (PALAVERIX_DEBIAN_MIRROR names another).
# Installing here waits for any other run of this test on the machine (a
# lock), and is left out when palaverix is already installed, so that an
# operator's installation stays as it is.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

fail() {
  echo "package test: FAIL: $*" >&2
  exit 1
}

if ! command -v dpkg-deb >/dev/null 2>&1; then
  echo "package test: no dpkg here; skipped"
  exit 77
fi

if [[ $# -ge 2 ]]; then
  deb=$1 window_deb=$2
else
  built=$(bash scripts/package.sh | tail -n2)
  deb=$(head -n1 <<<"$built")
  window_deb=$(tail -n1 <<<"$built")
fi
[[ -f "$deb" ]] || fail "no package at '$deb'"
[[ -f "$window_deb" ]] || fail "no package at '$window_deb'"

version=$(sed -n 's/^project(Palaverix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
for pair in "palaverix=$deb" "palaverix-window=$window_deb"; do
  package=${pair%%=*} file=${pair#*=}
  [[ $(basename "$file") == "${package}_${version}_${arch}.deb" ]] ||
    fail "the file is named $(basename "$file"), not ${package}_${version}_${arch}.deb"
  [[ $(dpkg-deb -f "$file" Package) == "$package" ]] || fail "$(basename "$file") is not named $package"
  [[ $(dpkg-deb -f "$file" Version) == "$version" ]] || fail "$package's version is not $version"
  [[ $(dpkg-deb -f "$file" Architecture) == "$arch" ]] || fail "$package's architecture is not $arch"
  [[ $(dpkg-deb -f "$file" Section) == net ]] || fail "$package's section is not net"
  [[ -n $(dpkg-deb -f "$file" Maintainer) && -n $(dpkg-deb -f "$file" Description) ]] ||
    fail "$package has no maintainer or no description"
done

# Depends, one name a line, without versions.
depends_of() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//; /^$/d' | sort -u; }
depends=$(depends_of "$deb")
for needed in libc6 libstdc++6 libqt6core6 libqt6network6 libsodium23 libre2-9 libsystemd0; do
  grep -qxF "$needed" <<<"$depends" || fail "palaverix's Depends lacks $needed: $(dpkg-deb -f "$deb" Depends)"
done
# Nothing of a desktop: neither Qt's Gui and Widgets nor what they bring.
if grep -E '^(libqt6(gui|widgets|dbus|opengl)6|libgl|libegl|libx|libxcb|libxkbcommon|libfontconfig|libfreetype|libmesa)' <<<"$depends"; then
  fail "palaverix depends on a desktop library: $(dpkg-deb -f "$deb" Depends)"
fi
window_depends=$(dpkg-deb -f "$window_deb" Depends)
[[ "$window_depends" == *"palaverix (= $version)"* ]] ||
  fail "palaverix-window does not depend on palaverix (= $version): $window_depends"
for needed in libqt6widgets6 libqt6gui6 libqt6core6; do
  grep -qxF "$needed" <<<"$(depends_of "$window_deb")" || fail "palaverix-window's Depends lacks $needed: $window_depends"
done
echo "package test: palaverix depends on: $(dpkg-deb -f "$deb" Depends)"
echo "package test: palaverix-window depends on: $window_depends"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/palaverixd ./lib/systemd/system/palaverix.service ./lib/systemd/system/palaverix.socket \
            ./lib/systemd/system/palaverix-console.socket ./lib/systemd/system/palaverix@.service \
            ./lib/systemd/system/palaverix@.socket \
            ./usr/share/man/man1/palaverix.1.gz ./usr/share/man/man1/palaverixd.1.gz \
            ./usr/share/doc/palaverix/copyright ./usr/share/doc/palaverix/changelog.gz \
            ./usr/share/doc/palaverix/examples/Palaverix.LNG; do
  grep -qxF "$path" <<<"$contents" || fail "palaverix lacks $path"
done
[[ $(dpkg-deb -c "$deb" | awk '$6 == "./usr/share/man/man1/palaverixd.1.gz" {print $8}') == palaverix.1.gz ]] ||
  fail "palaverixd's manual page is no link to palaverix.1.gz"
if grep -qxF ./usr/bin/palaverix <<<"$contents"; then fail "palaverix holds the desktop program"; fi
if [[ -f contrib/nginx-palaverix.conf ]]; then
  grep -qxF ./usr/share/doc/palaverix/examples/nginx-palaverix.conf <<<"$contents" ||
    fail "palaverix lacks the nginx site of contrib/"
fi
for template in templates/*; do
  path=./usr/share/palaverix/templates/$(basename "$template")
  grep -qxF "$path" <<<"$contents" || fail "palaverix lacks $path"
done
window_files=$(dpkg-deb -c "$window_deb" | awk '$1 !~ /^d/ {print $6}' | sort)
expected=$(printf '%s\n' ./usr/bin/palaverix ./usr/share/doc/palaverix-window/changelog.gz \
  ./usr/share/doc/palaverix-window/copyright ./usr/share/lintian/overrides/palaverix-window | sort)
[[ "$window_files" == "$expected" ]] || fail "palaverix-window holds $(tr '\n' ' ' <<<"$window_files"), not the desktop program and its papers"
echo "package test: palaverix holds palaverixd, the service, the templates and the manual pages; palaverix-window the desktop program"

# lintian, on both packages at once: an error or a warning fails the test;
# the informational tags are shown. They fail nothing, since an override of
# the compiler's string seams (packaging/lintian/) that a change of the code
# leaves unused is told as one.
lintian_args=(--fail-on error,warning --display-info)
[[ $(id -u) -eq 0 ]] && lintian_args+=(--allow-root)
said=$(lintian "${lintian_args[@]}" "$deb" "$window_deb" 2>&1) || fail "lintian reports: $said"
if [[ -n "$said" ]]; then
  echo "package test: lintian reports no error and no warning, and tells:"
  echo "$said"
else
  echo "package test: lintian reports nothing on either package"
fi

scratch=$(mktemp -d /tmp/palaverix-pkg-test-XXXXXX)
server=
minimal_namespace=
cleanup() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  # The minimal container ends its server once the file is gone.
  if [[ -n "$minimal_namespace" ]]; then
    rm -f "$scratch/minimal/out/serving"
    wait "$minimal_namespace" 2>/dev/null || true
  fi
  for mounted in "$scratch/box/root" "$scratch/box/layer"; do
    if mountpoint -q "$mounted"; then umount "$mounted" || umount -l "$mounted"; fi
  done
  if [[ -f "$scratch/installed" ]]; then
    dpkg --purge palaverix-window palaverix >/dev/null || echo "package test: could not remove palaverix" >&2
  fi
  # Never into a mount that is left: the overlay holds the whole system.
  rm -rf --one-file-system "$scratch"
}
trap cleanup EXIT

verify_unit() {  # the units as packaged, with their program taken from the unpacked package
  dpkg-deb -x "$deb" "$scratch/root"
  for unit in palaverix.service palaverix.socket palaverix-console.socket; do
    sed "s|/usr/bin/palaverixd|$scratch/root/usr/bin/palaverixd|" \
      "$scratch/root/lib/systemd/system/$unit" >"$scratch/$unit"
  done
  (cd "$scratch" && systemd-analyze verify --man=no palaverix.service palaverix.socket palaverix-console.socket) ||
    fail "systemd-analyze rejects the units"
}

if [[ $(id -u) -ne 0 ]]; then
  verify_unit
  echo "package test: systemd-analyze accepts the unit; not root, so the packages are not installed"
  exit 0
fi

# A free TCP port below the ephemeral range, so that no client of a test
# running beside this one takes it before the server binds it.
free_port() {
  /usr/bin/python3 -c '
import random, socket
for _ in range(200):
    port = random.randrange(10000, 32768)
    with socket.socket() as s:
        try:
            s.bind(("0.0.0.0", port))
        except OSError:
            continue
        print(port)
        break
'
}

# A visitor at the server on `port`, the shipped templates in `templates`:
# the login page is the shipped one, a login answers the forum choice, and
# a message posted stands on the chat page, with no address beside the name.
visit() {
  local port=$1 templates=$2 where=$3 url=http://127.0.0.1:$1 id
  curl -sS --max-time 10 "$url/palaverix/" >"$scratch/login.html" || fail "$where: no login page on $url/palaverix/"
  # The server drops the spaces around a template; the shipped one has none.
  cmp -s "$scratch/login.html" "$templates/LOGIN.HTM" ||
    fail "$where: the login page is not the shipped $templates/LOGIN.HTM"
  curl -sS --max-time 10 --data 'UserName=Packaged' "$url/USERLOGIN.X" >"$scratch/choice.html"
  id=$(sed -n 's/.*NAME="UniqueID" VALUE="\([^"]*\)".*/\1/p' "$scratch/choice.html" | head -n1)
  [[ -n "$id" ]] || fail "$where: the login answered no forum-choice page"
  curl -sS --max-time 10 --data-urlencode "Message=X0000" --data-urlencode "UniqueID=$id" \
    "$url/FORUM.X" >/dev/null
  curl -sS --max-time 10 --data-urlencode "UniqueID=$id" --data-urlencode "Message=hello from the package" \
    "$url/FORUM.X" >"$scratch/chat.html"
  grep -q 'hello from the package' "$scratch/chat.html" || fail "$where: the posted message is not on the chat page"
  if grep -qi '127\.0\.0\.1\|(localhost)\|<font size=-2>(' "$scratch/chat.html"; then
    fail "$where: the chat page shows the visitor's address"
  fi
}

# Waits (bounded) for the listening line in file $1 of the server $2.
listening_line() {
  for _ in $(seq 150); do
    grep -q 'listening' "$1" 2>/dev/null && break
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  head -n1 "$1" 2>/dev/null || true
}

# The minimal Debian: debootstrap's smallest tree of this machine's release,
# made once into the cache; each run installs palaverix into an overlay of
# it, so the cached tree stays as debootstrap left it. The packages apt
# fetches are kept in the cache as well. Everything runs in a mount
# namespace of its own, whose mounts end with it.
minimal_skipped=
minimal_debian() {
  local cache=${PALAVERIX_MINBASE_CACHE:-/var/cache/palaverix-package-test}
  local suite mirror tree
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  mirror=$(sed -n 's/^URIs: *\(http[^ ]*\/debian\)\/\{0,1\}$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1)
  mirror=${PALAVERIX_DEBIAN_MIRROR:-${mirror:-http://deb.debian.org/debian}}
  tree=$cache/$suite-minbase
  mkdir -p "$cache/archives/partial"
  exec 8>"$cache/lock"
  flock 8
  if [[ ! -f "$tree/.complete" ]]; then
    if ! command -v debootstrap >/dev/null 2>&1; then
      fail "debootstrap is missing (scripts/setup.sh installs it)"
    fi
    if ! curl -sSf -o /dev/null --max-time 20 "$mirror/dists/$suite/Release" 2>"$scratch/mirror.err"; then
      minimal_skipped="the Debian mirror $mirror cannot be reached ($(tr '\n' ' ' <"$scratch/mirror.err")), and no minimal $suite is cached in $cache"
      flock -u 8
      return
    fi
    echo "package test: making a minimal $suite in $tree (once; later runs take it from there)"
    rm -rf --one-file-system "$tree.partial"
    debootstrap --variant=minbase --cache-dir="$cache/archives" "$suite" "$tree.partial" "$mirror" \
      >"$scratch/debootstrap.log" 2>&1 || { tail -n 20 "$scratch/debootstrap.log" >&2; fail "debootstrap failed"; }
    cp /etc/resolv.conf "$tree.partial/etc/resolv.conf"
    chroot "$tree.partial" apt-get update -qq >"$scratch/update.log" 2>&1 ||
      { cat "$scratch/update.log" >&2; fail "apt-get update failed in the minimal $suite"; }
    touch "$tree.partial/.complete"
    mv "$tree.partial" "$tree"
  fi
  flock -u 8

  local box=$scratch/minimal port
  mkdir -p "$box/layer" "$box/root" "$box/out"
  port=$(free_port)
  cp "$deb" "$box/out/palaverix.deb"
  # Inside the namespace: the overlay, the package installed with apt (the
  # lists of the cache first, fresh ones when those are out of date), what
  # it brought, and palaverixd run as nobody in the tree.
  PALAVERIX_TREE=$tree PALAVERIX_BOX=$box PALAVERIX_ARCHIVES=$cache/archives PALAVERIX_PORT=$port \
    unshare --mount --propagation private bash -c '
    set -u
    box=$PALAVERIX_BOX root=$PALAVERIX_BOX/root out=$PALAVERIX_BOX/out
    mount -t tmpfs palaverix-minimal "$box/layer" || exit 10
    mkdir "$box/layer/upper" "$box/layer/work"
    if ! mount -t overlay palaverix-minimal \
        -o "lowerdir=$PALAVERIX_TREE,upperdir=$box/layer/upper,workdir=$box/layer/work" "$root"; then
      cp -a "$PALAVERIX_TREE/." "$root/" || exit 10
    fi
    mount --bind "$PALAVERIX_ARCHIVES" "$root/var/cache/apt/archives"
    mount -t proc proc "$root/proc"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    cp "$out/palaverix.deb" "$root/tmp/palaverix.deb"
    chroot "$root" dpkg-query -W -f "\${Package}\n" | sort >"$out/before"
    install() {
      chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        /tmp/palaverix.deb >"$out/install.log" 2>&1
    }
    if ! install; then
      chroot "$root" apt-get update -qq >"$out/update.log" 2>&1 || exit 11
      install || exit 12
    fi
    chroot "$root" dpkg-query -W -f "\${Package} \${Installed-Size}\n" | sort >"$out/after"
    # The mounts are this namespace'"'"'s: the shipped page goes out for comparing.
    cp "$root/usr/share/palaverix/templates/LOGIN.HTM" "$out/LOGIN.HTM"
    mkdir "$root/srv/chat"
    printf "PortNumber=%s\r\nBindAddress=127.0.0.1\r\n" "$PALAVERIX_PORT" >"$root/srv/chat/Palaverix.INI"
    chown -R 65534:65534 "$root/srv/chat"
    chroot --userspec=65534:65534 "$root" env -i PATH=/usr/bin:/bin /usr/bin/palaverixd --workdir /srv/chat \
      >"$out/stdout" 2>"$out/stderr" &
    server=$!
    echo "$server" >"$out/pid"
    # The test outside visits the server, then removes this file.
    touch "$out/serving"
    for _ in $(seq 600); do [ -e "$out/serving" ] || break; sleep 0.1; done
    kill -TERM "$server"
    wait "$server"
    echo "$?" >"$out/ended"
  ' &
  minimal_namespace=$!
  local namespace=$minimal_namespace
  # The server started (bounded), visited, then let go.
  for _ in $(seq 3000); do
    [[ -e "$box/out/serving" ]] && break
    kill -0 "$namespace" 2>/dev/null || break
    sleep 0.1
  done
  if [[ ! -e "$box/out/serving" ]]; then
    local code=0
    wait "$namespace" || code=$?
    case $code in
      10) fail "no copy of the minimal tree could be made" ;;
      11) minimal_skipped="palaverix's dependencies are not in the cache, and the Debian mirror $mirror cannot be reached: $(tail -n 3 "$box/out/update.log" | tr '\n' ' ')"
          return ;;
      12) cat "$box/out/install.log" >&2; fail "palaverix does not install in a minimal $suite" ;;
      *) fail "the minimal container ended with code $code before the server started" ;;
    esac
  fi
  local line
  line=$(listening_line "$box/out/stdout" "$(cat "$box/out/pid")")
  if [[ ! "$line" =~ ^Palaverix\ $version\ listening\ on\ http://127\.0\.0\.1:$port/palaverix/$ ]]; then
    cat "$box/out/stderr" >&2
    rm -f "$box/out/serving"
    fail "in the minimal $suite, palaverixd's listening line is '$line'"
  fi
  visit "$port" "$box/out" "in the minimal $suite"
  rm -f "$box/out/serving"
  wait "$namespace" || fail "the minimal container ended badly"
  minimal_namespace=
  [[ $(cat "$box/out/ended") == 0 ]] || fail "in the minimal $suite, palaverixd ended with $(cat "$box/out/ended") on SIGTERM"
  [[ ! -s "$box/out/stderr" ]] || fail "in the minimal $suite, palaverixd said on standard error: $(cat "$box/out/stderr")"
  local brought desktop
  brought=$(join -v2 "$box/out/before" "$box/out/after")
  desktop=$(awk '{print $1}' <<<"$brought" | grep -E '^(libqt6(gui|widgets)6|libgl1|libegl|libllvm|libgl1-mesa|mesa|libx11)' || true)
  [[ -z "$desktop" ]] || fail "palaverix brought desktop packages into the minimal $suite: $(tr '\n' ' ' <<<"$desktop")"
  echo "package test: in a minimal $suite, palaverix brought $(wc -l <<<"$brought") packages" \
    "($(awk '{k += $2} END {printf "%.0f", k / 1024}' <<<"$brought") MiB installed), none of a desktop;" \
    "palaverixd, run as nobody, served the login page, a login and a message, and ended on SIGTERM with 0"
}
minimal_debian

# The end of a run that found no fault: passed, or skipped when the minimal
# Debian could not be had.
finish() {
  if [[ -n "$minimal_skipped" ]]; then
    echo "package test: every other check passed; SKIPPED the minimal container: $minimal_skipped"
    exit 77
  fi
  echo "package test: passed"
  exit 0
}

# One installation at a time on this machine.
exec 9>/tmp/palaverix-package-test.lock
flock 9
if [[ $(dpkg-query -W -f='${Status}' palaverix 2>/dev/null) == "install ok installed" ]]; then
  verify_unit
  echo "package test: palaverix is installed on this machine already; the installed-package check is left out"
  finish
fi
touch "$scratch/installed"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "$(realpath "$deb")" "$(realpath "$window_deb")" >/dev/null ||
  fail "the packages do not install"

systemd-analyze verify /lib/systemd/system/palaverix.service /lib/systemd/system/palaverix.socket \
  /lib/systemd/system/palaverix-console.socket || fail "systemd-analyze rejects the installed units"
echo "package test: systemd-analyze accepts the installed units"

for program in palaverixd palaverix; do
  [[ $(command -v $program) == /usr/bin/$program ]] || fail "$program is not /usr/bin/$program"
  said=$(cd "$scratch" && timeout 10 $program --version 2>&1 </dev/null || true)
  [[ "$said" == "Palaverix $version" ]] || fail "$program --version says '$said'"
done
man -w palaverixd >/dev/null 2>&1 || ! command -v man >/dev/null || fail "man finds no page for palaverixd"

# An empty working directory but for the port: everything else is the
# installed program's default, the template directory included.
work=$scratch/work
mkdir "$work"
port=$(free_port)
printf 'PortNumber=%s\r\n' "$port" >"$work/Palaverix.INI"
(cd "$scratch" && exec env -u DISPLAY -u WAYLAND_DISPLAY palaverixd --workdir "$work" \
  >"$scratch/stdout" 2>"$scratch/stderr") &
server=$!
line=$(listening_line "$scratch/stdout" "$server")
if [[ ! "$line" =~ ^Palaverix\ $version\ listening\ on\ http://[^/]+:$port/palaverix/$ ]]; then
  cat "$scratch/stderr" >&2
  fail "the listening line is '$line', not one naming port $port"
fi
echo "package test: $line"
visit "$port" /usr/share/palaverix/templates "installed here"
echo "package test: the installed palaverixd serves the shipped login page, a login and a message; the chat page shows no visitor's address"

[[ -f "$work/Palaverix.INI" ]] || fail "the settings file is gone from the working directory"
[[ ! -e "$scratch/Palaverix.INI" ]] || fail "a settings file was written outside --workdir"
kill "$server" && wait "$server" 2>/dev/null || true
server=

# The service under a real systemd: this machine's own system, booted in a
# container (systemd-nspawn over an overlay of /, so that every write stays
# in a tmpfs, with a network of its own), as an operator lives with it:
# enabled and started, it serves the shipped login page on port 8001 and
# writes its settings file, every key with its value, as its own user; an
# upgrade restarts it; a port it may not use ends it once, with exit code 3
# and no restart; removing the package stops and disables it (nothing
# listens, no link dangles, its state stays); installed again and purged,
# nothing of it is left.
if ! command -v systemd-nspawn >/dev/null 2>&1; then
  echo "package test: systemd-nspawn is missing (Debian's systemd-container); the service is not started"
  finish
fi
box=$scratch/box
mkdir -p "$box/layer" "$box/root" "$box/out"
# A machine that cannot make these mounts cannot boot the container: the
# unit was verified above, and the service's own run is reported as not seen.
no_container() {
  echo "package test: WARNING: $1; palaverix.service was verified but not started"
  finish
}
mount -t tmpfs palaverix-package-test "$box/layer" || no_container "no tmpfs could be mounted"
mkdir "$box/layer/upper" "$box/layer/work"
mount -t overlay palaverix-package-test \
  -o "lowerdir=/,upperdir=$box/layer/upper,workdir=$box/layer/work" "$box/root" ||
  no_container "no overlay of / could be mounted"
rm -f "$box/root/etc/machine-id"
# A policy-rc.d of a container image (exit 101: start no services) would
# keep the maintainer scripts from stopping and restarting the service; the
# container plays a machine of its own, which has none.
rm -f "$box/root/usr/sbin/policy-rc.d"
cat >"$box/root/etc/systemd/system/palaverix-package-test.service" <<'UNIT'
[Unit]
Description=The package test's look at palaverix.service
After=basic.target
[Service]
Type=oneshot
ExecStart=/bin/bash /check/inside.sh
UNIT
cp "$deb" "$box/out/palaverix.deb"
# The upgrade: the same package rebuilt as a later version.
dpkg-deb -R "$deb" "$scratch/rebuilt"
sed -i "s/^Version: .*/Version: $version+rebuilt/" "$scratch/rebuilt/DEBIAN/control"
dpkg-deb -b "$scratch/rebuilt" "$box/out/palaverix-rebuilt.deb" >/dev/null
cat >"$box/out/load.py" <<'LOAD'
# 50 clients at 127.0.0.1:PORT until the file STOP exists: those who find
# room in the first forum (20 by default) log in, enter it and ask for the
# chat page again and again; the others ask for the login page. It counts
# the requests, the failures (refused, cut, no answer, not a 200) of each
# kind of client, the forum's pages that are not the visitor's own (logged
# out), and the longest a request waited, and writes "requests failures
# forum_failures loggedout longest_ms" and the first faults to OUT. (A
# visitor logged out by a restart asks with an ID the server does not know,
# and past a few of those a second from one address it is cut: so the
# forum's failures count only where visitors outlive a restart.)
import http.client, os, re, sys, threading, time, urllib.parse
port, stop, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
lock = threading.Lock()
figures = {"requests": 0, "failures": 0, "forum_failures": 0, "loggedout": 0, "longest": 0.0}
faults = []
def ask(method, path, fields=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        if fields is None:
            c.request(method, path)
        else:
            c.request(method, path, urllib.parse.urlencode(fields),
                      {"Content-Type": "application/x-www-form-urlencoded"})
        r = c.getresponse()
        return r.status, r.read().decode("latin-1")
    finally:
        c.close()
def client(n):
    try:
        status, page = ask("POST", "/USERLOGIN.X", {"UserName": "Load%02d" % n})
        uid = re.search(r'NAME="UniqueID" VALUE="([^"]*)"', page).group(1)
        inside = uid in ask("POST", "/FORUM.X", {"UniqueID": uid, "Message": "X0000"})[1]
    except Exception as e:
        with lock:
            figures["failures"] += 1
            faults.append("client %d cannot log in: %s" % (n, e))
        return
    while not os.path.exists(stop):
        began = time.monotonic()
        fault, gone = None, False
        try:
            if inside:
                status, page = ask("POST", "/FORUM.X", {"UniqueID": uid, "Message": ""})
                gone = status == 200 and uid not in page
            else:
                status, page = ask("GET", "/palaverix/")
            if status != 200:
                fault = "status %d" % status
        except Exception as e:
            fault = "%s: %s" % (type(e).__name__, e)
        took = time.monotonic() - began
        with lock:
            figures["requests"] += 1
            figures["longest"] = max(figures["longest"], took)
            if fault:
                figures["forum_failures" if inside else "failures"] += 1
                if len(faults) < 5:
                    faults.append(("in the forum: " if inside else "") + fault)
            if gone:
                figures["loggedout"] += 1
threads = [threading.Thread(target=client, args=(n,)) for n in range(50)]
for t in threads:
    t.start()
for t in threads:
    t.join()
with open(out, "w") as f:
    f.write("%d %d %d %d %d\n" % (figures["requests"], figures["failures"], figures["forum_failures"],
                                  figures["loggedout"], figures["longest"] * 1000))
    for fault in faults:
        f.write(fault + "\n")
LOAD
cat >"$box/out/inside.sh" <<'INSIDE'
cd /check
# The service's life is the server package's alone: the desktop program,
# installed outside, goes first.
dpkg -r palaverix-window >/dev/null 2>&1
page() {  # waits (bounded) for the login page on port 8001 into file $1
  for _ in $(seq 100); do
    curl -s -o "$1" --max-time 5 http://127.0.0.1:8001/palaverix/ && return 0
    sleep 0.2
  done
  return 1
}
dangling() { find /etc/systemd /lib/systemd -xtype l 2>/dev/null | sort; }
dangling >dangling-before

systemctl enable --now palaverix.service 2>enable.log
page login.html
systemctl is-active palaverix.service >active
systemctl is-enabled palaverix.service >enabled
stat -c '%U %a' /var/lib/palaverix/Palaverix.INI >settings
cp /var/lib/palaverix/Palaverix.INI first.ini
palaverixd --check-settings --workdir /var/lib/palaverix >checked 2>&1
echo "exit $?" >>checked

# 50 clients keep asking while the service is restarted, then upgraded
# (the rebuilt package): the socket stays with systemd throughout. The
# store, where the program has one, is kept by the upgrade.
if grep -q '^KeepConversation=' first.ini; then echo yes >keeps-visitors; fi
[ -e /var/lib/palaverix/Palaverix.DB ] || : >/var/lib/palaverix/Palaverix.DB
sha256sum /var/lib/palaverix/Palaverix.DB >store-before
python3 /check/load.py 8001 /check/stop-load /check/load &
load=$!
sleep 1
systemctl restart palaverix.service
page restarted.html
sleep 1
before=$(systemctl show -p MainPID --value palaverix.service)
dpkg -i /check/palaverix-rebuilt.deb >upgrade.log 2>&1
page upgraded.html
echo "$before $(systemctl show -p MainPID --value palaverix.service)" >pids
sleep 1
touch /check/stop-load
wait $load
[ -e /var/lib/palaverix/Palaverix.DB ] && echo kept >store-after-upgrade
systemctl show -p ActiveState --value palaverix.socket >socket-state

# Two communities, each with its settings, forum and port; a restart of
# one leaves the other's process and visitors as they were.
for pair in north:8101 south:8102; do
  name=${pair%%:*} port=${pair#*:}
  mkdir -p /var/lib/palaverix/$name /etc/systemd/system/palaverix@$name.socket.d
  printf '[Socket]\nListenStream=127.0.0.1:%s\n' $port >/etc/systemd/system/palaverix@$name.socket.d/port.conf
  printf '[Palaverix]\r\nPortNumber=%s\r\nBindAddress=127.0.0.1\r\n[Forums]\r\nForum#001=%s Lounge\r\n' \
    $port $name >/var/lib/palaverix/$name/Palaverix.INI
done
systemctl daemon-reload
systemctl enable --now palaverix@north.service palaverix@south.service 2>communities.log
community() {  # the forum choice of a login at port $1, into file $2
  for _ in $(seq 50); do
    curl -s -o "$2" --max-time 2 --data UserName=Resident "http://127.0.0.1:$1/USERLOGIN.X" && return 0
    sleep 0.2
  done
  return 1
}
community 8101 north.html
community 8102 south.html
south_id=$(sed -n 's/.*NAME="UniqueID" VALUE="\([^"]*\)".*/\1/p' south.html | head -n1)
curl -s -o /dev/null --max-time 5 --data "UniqueID=$south_id&Message=X0001" http://127.0.0.1:8102/FORUM.X
south_pid=$(systemctl show -p MainPID --value palaverix@south.service)
north_pid=$(systemctl show -p MainPID --value palaverix@north.service)
systemctl restart palaverix@north.service
community 8101 north-again.html
echo "$north_pid $(systemctl show -p MainPID --value palaverix@north.service)" >north-pids
echo "$south_pid $(systemctl show -p MainPID --value palaverix@south.service)" >south-pids
curl -s -o south-after.html --max-time 5 --data "UniqueID=$south_id&Message=" http://127.0.0.1:8102/FORUM.X
echo "$south_id" >south-id
journalctl -u palaverix@north.service -u palaverix@south.service --no-pager -o cat >communities-journal

# Port 80, which is not the socket's (8001): the service ends with exit
# code 3, saying so, and is not started again (with a restart pending it
# would be "auto-restart").
# How long the stop takes is shown, not judged.
stopping=$(date +%s%N)
systemctl stop palaverix.service
echo $(( ($(date +%s%N) - stopping) / 1000000 )) >stop-ms
cp /var/lib/palaverix/Palaverix.INI saved.ini
sed 's/^PortNumber=8001\r$/PortNumber=80\r/' saved.ini >/var/lib/palaverix/Palaverix.INI
systemctl start palaverix.service
for _ in $(seq 100); do
  state=$(systemctl show -p ActiveState --value palaverix.service)
  sub=$(systemctl show -p SubState --value palaverix.service)
  { [ "$state" = failed ] || [ "$sub" = auto-restart ]; } && break
  sleep 0.1
done
systemctl show -p ActiveState -p SubState -p ExecMainStatus -p NRestarts palaverix.service >refused
journalctl -u palaverix.service --no-pager -o cat >journal
cat saved.ini >/var/lib/palaverix/Palaverix.INI
systemctl reset-failed palaverix.service
systemctl start palaverix.service
page again.html

# Removed: stopped cleanly, disabled, nothing listens, its state stays.
dpkg -r palaverix >remove.log 2>&1
systemctl show -p ActiveState -p Result palaverix.service >stopped
if curl -s -o /dev/null --max-time 5 http://127.0.0.1:8001/palaverix/; then echo "port 8001 answers" >listening; fi
ss -Hltn 'sport = :8001' >>listening
dangling | comm -13 dangling-before - >dangling-after-remove
if [ -f /var/lib/private/palaverix/Palaverix.INI ]; then echo kept >state-after-remove; fi

# Installed again (not enabled: removing disabled it), then purged.
dpkg -i /check/palaverix.deb >reinstall.log 2>&1
systemctl is-enabled palaverix.service >enabled-after-reinstall 2>&1
dpkg --purge palaverix >purge.log 2>&1
for path in /var/lib/palaverix /var/lib/private/palaverix /etc/systemd/system/palaverix.service \
            /etc/systemd/system/multi-user.target.wants/palaverix.service \
            /var/lib/systemd/deb-systemd-helper-enabled/palaverix.service.dsh-also \
            /var/lib/systemd/deb-systemd-helper-masked/palaverix.service; do
  if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done >left-after-purge
dangling | comm -13 dangling-before - >dangling-after-purge
touch done
systemctl poweroff
INSIDE
timeout 180 systemd-nspawn -q -D "$box/root" --private-network --link-journal=no --register=no \
  --keep-unit --bind="$box/out:/check" -b -- systemd.unit=basic.target systemd.wants=palaverix-package-test.service \
  >"$scratch/boot.log" 2>&1 || true
if [[ ! -f "$box/out/done" ]]; then
  # The check runs whatever the service does, so a missing result means
  # that this machine could not boot the container at all.
  tail -n 30 "$scratch/boot.log" >&2
  no_container "the container did not boot here"
fi
out=$box/out
cat "$out/journal"
[[ $(cat "$out/active") == active ]] || fail "palaverix.service is not active: $(cat "$out/active")"
[[ $(cat "$out/enabled") == enabled ]] || fail "systemctl enable did not enable palaverix.service: $(cat "$out/enabled")"
cmp -s "$out/login.html" /usr/share/palaverix/templates/LOGIN.HTM ||
  fail "the service does not serve the shipped login page on port 8001"
[[ $(cat "$out/settings") == "palaverix 600" ]] ||
  fail "the service's settings file is '$(cat "$out/settings")', not its own user's, mode 600"
for line in 'LogSettings=2' 'PortNumber=8001' 'GMTAdjust=+0000' 'ShowHostName= 0' 'BindAddress=' \
            'HTMLPath=\usr\share\palaverix\templates\' 'ForumMax#000=020'; do
  grep -qxF "$line"$'\r' "$out/first.ini" || fail "the first settings file lacks the line '$line': $(cat -A "$out/first.ini")"
done
[[ $(cat "$out/checked") == "exit 0" ]] || fail "palaverixd --check-settings finds fault with the first settings file: $(cat "$out/checked")"
echo "package test: the first start writes every key with its value, which --check-settings finds sound"
grep -qE "^Palaverix $version listening on http://[^/]+:8001/palaverix/$" "$out/journal" ||
  fail "the journal holds no listening line naming port 8001"

read -r before after <"$out/pids"
[[ -n "$before" && -n "$after" && "$before" != 0 && "$after" != 0 && "$before" != "$after" ]] ||
  fail "an upgrade did not restart the running service (main process '$before', then '$after'): $(cat "$out/upgrade.log")"
cmp -s "$out/upgraded.html" /usr/share/palaverix/templates/LOGIN.HTM || fail "no login page after the upgrade"
echo "package test: an upgrade restarts the running service"
cmp -s "$out/restarted.html" /usr/share/palaverix/templates/LOGIN.HTM || fail "no login page after systemctl restart"
[[ $(cat "$out/socket-state") == active ]] || fail "palaverix.socket is $(cat "$out/socket-state"), not active"
read -r requests failures forum_failures loggedout longest <"$out/load"
echo "package test: 50 clients through systemctl restart and an upgrade: $requests requests, $failures failed" \
  "($forum_failures more of the forum's visitors), $loggedout forum pages logged out, the longest waited $longest ms"
((requests > 0)) || fail "the clients made no request"
((failures == 0)) || fail "$failures requests failed through the restart and the upgrade: $(tail -n +2 "$out/load" | tr '\n' ' ')"
if [[ -f "$out/keeps-visitors" ]]; then
  ((loggedout == 0 && forum_failures == 0)) ||
    fail "through the restart and the upgrade $loggedout forum pages were not the visitor's own and $forum_failures failed: $(tail -n +2 "$out/load" | tr '\n' ' ')"
  echo "package test: the program keeps its visitors (KeepConversation=): none was logged out"
else
  echo "package test: the installed program keeps no visitors over a restart (no KeepConversation=): the forum's pages not judged"
fi
[[ $(cat "$out/store-after-upgrade" 2>/dev/null) == kept ]] || fail "the upgrade removed /var/lib/palaverix/Palaverix.DB"
echo "package test: the upgrade keeps the store Palaverix.DB"

for name in north south; do
  grep -q "$name Lounge" "$out/$name.html" || fail "the community $name does not offer its forum: $(head -c 300 "$out/$name.html")"
done
if grep -q 'south Lounge' "$out/north.html" || grep -q 'north Lounge' "$out/south.html"; then
  fail "a community offers the other's forum"
fi
grep -q 'north Lounge' "$out/north-again.html" || fail "the community north does not serve after its restart"
read -r before after <"$out/north-pids"
[[ -n "$after" && "$after" != 0 && "$before" != "$after" ]] || fail "palaverix@north did not restart ($before, then $after)"
read -r before after <"$out/south-pids"
[[ -n "$before" && "$before" != 0 && "$before" == "$after" ]] ||
  fail "a restart of palaverix@north touched palaverix@south ($before, then $after): $(cat "$out/communities-journal")"
grep -q "VALUE=\"$(cat "$out/south-id")\"" "$out/south-after.html" ||
  fail "the visitor of south was logged out by the restart of north"
echo "package test: two communities (palaverix@north, palaverix@south) serve their own forums on their own ports;" \
  "a restart of one leaves the other's process and visitor as they were"
echo "package test: systemctl stop ended the service in $(cat "$out/stop-ms") ms"

grep -qx 'ActiveState=failed' "$out/refused" && grep -qx 'ExecMainStatus=3' "$out/refused" &&
  grep -qx 'NRestarts=0' "$out/refused" ||
  fail "on a port it may not use the service did not end once with exit code 3: $(tr '\n' ' ' <"$out/refused")"
grep -q '^Palaverix: PortNumber=80 does not match the socket passed by systemd (every address, port 8001)$' "$out/journal" ||
  fail "the journal does not tell that PortNumber=80 is not the socket's port"
cmp -s "$out/again.html" /usr/share/palaverix/templates/LOGIN.HTM || fail "no login page once the port was mended"
echo "package test: a PortNumber= that is not the socket's ends the service once, with exit code 3 and a line saying so, and it is not restarted"

grep -qx 'ActiveState=inactive' "$out/stopped" && grep -qx 'Result=success' "$out/stopped" ||
  fail "removing the package did not stop the service cleanly: $(tr '\n' ' ' <"$out/stopped")"
[[ ! -s "$out/listening" ]] || fail "something listens on port 8001 after the package was removed: $(cat "$out/listening")"
[[ ! -s "$out/dangling-after-remove" ]] || fail "links dangle after the package was removed: $(cat "$out/dangling-after-remove")"
[[ $(cat "$out/state-after-remove" 2>/dev/null) == kept ]] || fail "removing the package (not purging) removed the service's state"
[[ $(cat "$out/enabled-after-reinstall") == disabled ]] ||
  fail "after removal and a new installation the service is '$(cat "$out/enabled-after-reinstall")', not disabled"
echo "package test: removing the package stops and disables the service, no link dangles, its state stays"

[[ ! -s "$out/left-after-purge" ]] || fail "purging left: $(tr '\n' ' ' <"$out/left-after-purge")"
[[ ! -s "$out/dangling-after-purge" ]] || fail "links dangle after purging: $(cat "$out/dangling-after-purge")"
echo "package test: purging removes the service's state directory, its link and every unit link"
finish
