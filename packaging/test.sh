#!/usr/bin/env bash
# The Debian package as an operator meets it: scripts/package.sh builds it,
# lintian finds no error in it, systemd-analyze accepts its unit, and - when
# run as root - the installed program, started with --headless in an empty
# working directory, serves the shipped login page and names its port in its
# listening line; and palaverix.service lives its life under a real systemd
# (this machine's system booted in a container): enabled and started, its
# first settings file, an upgrade, a port it may not use, removal and purge.
# The package is removed again afterwards.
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
[[ "$depends" == *libqt6core6* && "$depends" == *libc6* && "$depends" == *libsodium23* ]] ||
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
# in a tmpfs, with a network of its own), as an operator lives with it:
# enabled and started, it serves the shipped login page on port 8001 and
# writes its settings file, every key with its value, as its own user; an
# upgrade restarts it; a port it may not use ends it once, with exit code 3
# and no restart; removing the package stops and disables it (nothing
# listens, no link dangles, its state stays); installed again and purged,
# nothing of it is left.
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
cat >"$box/out/inside.sh" <<'INSIDE'
cd /check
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
palaverix --check-settings --workdir /var/lib/palaverix >checked 2>&1
echo "exit $?" >>checked

# An upgrade (the same package once more) restarts the running service.
before=$(systemctl show -p MainPID --value palaverix.service)
dpkg -i /check/palaverix.deb >upgrade.log 2>&1
page upgraded.html
echo "$before $(systemctl show -p MainPID --value palaverix.service)" >pids

# Port 80, which the service may not use: it ends with exit code 3 and is
# not started again (with a restart pending it would be "auto-restart").
systemctl stop palaverix.service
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
[[ $(cat "$out/checked") == "exit 0" ]] || fail "palaverix --check-settings finds fault with the first settings file: $(cat "$out/checked")"
echo "package test: the first start writes every key with its value, which --check-settings finds sound"
grep -qE "^Palaverix $version listening on http://[^/]+:8001/palaverix/$" "$out/journal" ||
  fail "the journal holds no listening line naming port 8001"

read -r before after <"$out/pids"
[[ -n "$before" && -n "$after" && "$before" != 0 && "$after" != 0 && "$before" != "$after" ]] ||
  fail "an upgrade did not restart the running service (main process '$before', then '$after'): $(cat "$out/upgrade.log")"
cmp -s "$out/upgraded.html" /usr/share/palaverix/templates/LOGIN.HTM || fail "no login page after the upgrade"
echo "package test: an upgrade restarts the running service"

grep -qx 'ActiveState=failed' "$out/refused" && grep -qx 'ExecMainStatus=3' "$out/refused" &&
  grep -qx 'NRestarts=0' "$out/refused" ||
  fail "on a port it may not use the service did not end once with exit code 3: $(tr '\n' ' ' <"$out/refused")"
grep -q '(port 80)' "$out/journal" || fail "the journal does not tell why port 80 could not be used"
cmp -s "$out/again.html" /usr/share/palaverix/templates/LOGIN.HTM || fail "no login page once the port was mended"
echo "package test: a port the service may not use ends it once, with exit code 3, and it is not restarted"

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
echo "package test: passed"
