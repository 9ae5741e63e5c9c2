#!/usr/bin/env bash
# Installs the Debian packages that Palaverix needs and that are missing.
#
#   bash scripts/setup.sh          everything: build, run and test
#   bash scripts/setup.sh --build  only what building and running need
#
# Runs apt-get as root, or through sudo for another user. When every package
# is already there it installs nothing and returns at once.
set -euo pipefail

build_packages=(build-essential cmake qt6-base-dev libre2-dev libsodium-dev libicu-dev libsqlite3-dev libsystemd-dev pkg-config)
test_packages=(libgtest-dev googletest chromium xvfb xauth nginx-light openssl apache2-utils clang-14 libclang-rt-14-dev
  iproute2 python3 clang-tidy-14
  lintian dpkg-dev file curl systemd systemd-container debootstrap
  wrk linux-perf)

wanted=("${build_packages[@]}")
if [[ "${1:-}" != "--build" ]]; then
  wanted+=("${test_packages[@]}")
fi

installed() {
  [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) == "install ok installed" ]]
}

missing=()
for package in "${wanted[@]}"; do
  installed "$package" || missing+=("$package")
done
if [[ "${1:-}" != "--build" ]]; then
  # Node may come from another packaging of it (bringing its own npm), so the
  # commands count, not the Debian package names.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: these packages are missing and neither root nor sudo is at hand: ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
