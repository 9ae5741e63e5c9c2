#!/usr/bin/env bash
# The Debian package as an operator meets it: scripts/package.sh builds it,
# lintian finds no error in it, systemd-analyze accepts its unit, and - when
# run as root - the installed program, started with --headless in an empty
# working directory, serves the shipped login page and names its port in its
# listening line, and palaverix.service runs under a real systemd (this
# machine's system booted in a container). The package is removed again
# afterwards.
#
#   bash packaging/test.sh [file.deb]     (without a file: scripts/package.sh)
#
# Exit 77 (skipped) where there is no dpkg. Installing waits for any other
# run of this test on the machine (a lock), and is left out when palaverix is
# already installed, so that an operator's installation stays as it is.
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

deb=${1:-}
if [[ -z "$deb" ]]; then
  deb=$(bash scripts/package.sh | tail -n1)
fi
[[ -f "$deb" ]] || fail "no package at '$deb'"

version=$(sed -n 's/^project(Palaverix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
[[ $(basename "$deb") == "palaverix_${version}_${arch}.deb" ]] ||
  fail "the file is named $(basename "$deb"), not palaverix_${version}_${arch}.deb"
[[ $(dpkg-deb -f "$deb" Package) == palaverix ]] || fail "the package is not named palaverix"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "the package's version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libqt6core6* && "$depends" == *libc6* ]] ||
  fail "Depends does not name the libraries the binary needs: $depends"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/palaverix ./lib/systemd/system/palaverix.service \
            ./usr/share/man/man1/palaverix.1.gz ./usr/share/doc/palaverix/copyright \
            ./usr/share/doc/palaverix/examples/Palaverix.LNG; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
if [[ -f contrib/nginx-palaverix.conf ]]; then
  grep -qxF ./usr/share/doc/palaverix/examples/nginx-palaverix.conf <<<"$contents" ||
    fail "the package lacks the nginx site of contrib/"
fi
for template in templates/*; do
  path=./usr/share/palaverix/templates/$(basename "$template")
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done

# lintian: errors fail the test; warnings and notes are shown.
lintian_args=(--fail-on error --display-info)
[[ $(id -u) -eq 0 ]] && lintian_args+=(--allow-root)
lintian "${lintian_args[@]}" "$deb" || fail "lintian reports errors"
echo "package test: lintian reports no error"

scratch=$(mktemp -d /tmp/palaverix-pkg-test-XXXXXX)
server=
cleanup() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  for mounted in "$scratch/box/root" "$scratch/box/layer"; do
    if mountpoint -q "$mounted"; then umount "$mounted" || umount -l "$mounted"; fi
  done
  if [[ -f "$scratch/installed" ]]; then
    dpkg --purge palaverix >/dev/null || echo "package test: could not remove palaverix" >&2
  fi
  # Never into a mount that is left: the overlay holds the whole system.
  rm -rf --one-file-system "$scratch"
}
trap cleanup EXIT

if [[ $(id -u) -ne 0 ]]; then
  # The unit as packaged, with its program taken from the unpacked package.
  dpkg-deb -x "$deb" "$scratch/root"
  sed "s|/usr/bin/palaverix|$scratch/root/usr/bin/palaverix|" \
    "$scratch/root/lib/systemd/system/palaverix.service" >"$scratch/palaverix.service"
  systemd-analyze verify --man=no "$scratch/palaverix.service" || fail "systemd-analyze rejects the unit"
  echo "package test: systemd-analyze accepts the unit; not root, so the package is not installed"
  exit 0
fi

# One installation at a time on this machine.
exec 9>/tmp/palaverix-package-test.lock
flock 9
if [[ $(dpkg-query -W -f='${Status}' palaverix 2>/dev/null) == "install ok installed" ]]; then
  dpkg-deb -x "$deb" "$scratch/root"
  sed "s|/usr/bin/palaverix|$scratch/root/usr/bin/palaverix|" \
    "$scratch/root/lib/systemd/system/palaverix.service" >"$scratch/palaverix.service"
  systemd-analyze verify --man=no "$scratch/palaverix.service" || fail "systemd-analyze rejects the unit"
  echo "package test: palaverix is installed on this machine already; the installed-package check is left out"
  exit 0
fi
touch "$scratch/installed"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "$(realpath "$deb")" >/dev/null || fail "the package does not install"

systemd-analyze verify /lib/systemd/system/palaverix.service || fail "systemd-analyze rejects the installed unit"
echo "package test: systemd-analyze accepts the installed unit"

[[ $(command -v palaverix) == /usr/bin/palaverix ]] || fail "palaverix is not /usr/bin/palaverix"
said=$(cd "$scratch" && timeout 10 palaverix --version 2>&1 </dev/null || true)
[[ "$said" == "Palaverix $version" ]] || fail "palaverix --version says '$said'"

# An empty working directory but for the port: everything else is the
# installed program's default, the template directory included.
work=$scratch/work
mkdir "$work"
# A port below the ephemeral range, so that no client of a test running
# beside this one takes it before the server binds it.
port=$(/usr/bin/python3 -c '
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
')
printf 'PortNumber=%s\r\n' "$port" >"$work/Palaverix.INI"
(cd "$scratch" && exec env -u DISPLAY -u WAYLAND_DISPLAY palaverix --headless --workdir "$work" \
  >"$scratch/stdout" 2>"$scratch/stderr") &
server=$!

for _ in $(seq 100); do
  grep -q 'listening' "$scratch/stdout" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
line=$(head -n1 "$scratch/stdout" 2>/dev/null || true)
if [[ ! "$line" =~ ^Palaverix\ $version\ listening\ on\ http://[^/]+:$port/palaverix/$ ]]; then
  cat "$scratch/stderr" >&2
  fail "the listening line is '$line', not one naming port $port"
fi
echo "package test: $line"

url=http://127.0.0.1:$port
curl -sS --max-time 10 "$url/palaverix/" >"$scratch/login.html" || fail "no login page on $url/palaverix/"
# The server drops the spaces around a template; the shipped one has none.
cmp -s "$scratch/login.html" /usr/share/palaverix/templates/LOGIN.HTM ||
  fail "the login page is not the shipped /usr/share/palaverix/templates/LOGIN.HTM"
echo "package test: the installed program serves the shipped login page"

# A visitor posts a message: what we ship prints no address beside his name.
curl -sS --max-time 10 --data 'UserName=Packaged' "$url/USERLOGIN.X" >"$scratch/choice.html"
id=$(sed -n 's/.*NAME="UniqueID" VALUE="\([^"]*\)".*/\1/p' "$scratch/choice.html" | head -n1)
[[ -n "$id" ]] || fail "the login answered no forum-choice page"
curl -sS --max-time 10 --data-urlencode "Message=X0000" --data-urlencode "UniqueID=$id" \
  "$url/FORUM.X" >/dev/null
curl -sS --max-time 10 --data-urlencode "UniqueID=$id" --data-urlencode "Message=hello from the package" \
  "$url/FORUM.X" >"$scratch/chat.html"
grep -q 'hello from the package' "$scratch/chat.html" || fail "the posted message is not on the chat page"
if grep -qi '127\.0\.0\.1\|(localhost)\|<font size=-2>(' "$scratch/chat.html"; then
  fail "the chat page shows the visitor's address"
fi
echo "package test: the chat page shows no visitor's address"

[[ -f "$work/Palaverix.INI" ]] || fail "the settings file is gone from the working directory"
[[ ! -e "$scratch/Palaverix.INI" ]] || fail "a settings file was written outside --workdir"
kill "$server" && wait "$server" 2>/dev/null || true
server=

# The service under a real systemd: this machine's own system, booted in a
# container (systemd-nspawn over an overlay of /, so that every write stays
# in a tmpfs, with a network of its own), starts palaverix.service with its
# sandbox, serves the shipped login page on port 8001, writes its settings
# file as its own user, and stops cleanly.
if ! command -v systemd-nspawn >/dev/null 2>&1; then
  echo "package test: systemd-nspawn is missing (Debian's systemd-container); the service is not started"
  echo "package test: passed"
  exit 0
fi
box=$scratch/box
mkdir -p "$box/layer" "$box/root" "$box/out"
# A machine that cannot make these mounts cannot boot the container: the
# unit was verified above, and the service's own run is reported as not seen.
no_container() {
  echo "package test: WARNING: $1; palaverix.service was verified but not started"
  echo "package test: passed"
  exit 0
}
mount -t tmpfs palaverix-package-test "$box/layer" || no_container "no tmpfs could be mounted"
mkdir "$box/layer/upper" "$box/layer/work"
mount -t overlay palaverix-package-test \
  -o "lowerdir=/,upperdir=$box/layer/upper,workdir=$box/layer/work" "$box/root" ||
  no_container "no overlay of / could be mounted"
rm -f "$box/root/etc/machine-id"
cat >"$box/root/etc/systemd/system/palaverix-package-test.service" <<'UNIT'
[Unit]
Description=The package test's look at palaverix.service
After=basic.target
[Service]
Type=oneshot
ExecStart=/bin/bash /check/inside.sh
UNIT
cat >"$box/out/inside.sh" <<'INSIDE'
cd /check
systemctl start palaverix.service
for _ in $(seq 100); do
  curl -s -o login.html --max-time 5 http://127.0.0.1:8001/palaverix/ && break
  sleep 0.2
done
systemctl is-active palaverix.service >active
stat -c '%U %a' /var/lib/palaverix/Palaverix.INI >settings
journalctl -u palaverix.service --no-pager -o cat >journal
systemctl stop palaverix.service
systemctl show -p ActiveState -p Result palaverix.service >stopped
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
cat "$box/out/journal"
[[ $(cat "$box/out/active") == active ]] || fail "palaverix.service is not active: $(cat "$box/out/active")"
cmp -s "$box/out/login.html" /usr/share/palaverix/templates/LOGIN.HTM ||
  fail "the service does not serve the shipped login page on port 8001"
[[ $(cat "$box/out/settings") == "palaverix 600" ]] ||
  fail "the service's settings file is '$(cat "$box/out/settings")', not its own user's, mode 600"
grep -qE "^Palaverix $version listening on http://[^/]+:8001/palaverix/$" "$box/out/journal" ||
  fail "the journal holds no listening line naming port 8001"
grep -qx 'ActiveState=inactive' "$box/out/stopped" && grep -qx 'Result=success' "$box/out/stopped" ||
  fail "systemctl stop did not end the service cleanly: $(tr '\n' ' ' <"$box/out/stopped")"
echo "package test: palaverix.service runs under systemd with its sandbox, serves the login page and stops cleanly"
echo "package test: passed"
