#!/usr/bin/env bash
# Builds the Debian package palaverix_<version>_<arch>.deb from a release
# build of its own (build/package) and names the file it wrote.
#
#   bash scripts/package.sh
#
# The program is built with the installed defaults (the templates in
# /usr/share/palaverix/templates/, visitors' addresses hidden) and with
# Debian's hardening flags; CPack packs it with the systemd service, the
# manual page and the copyright file, its dependencies computed from the
# binary by dpkg-shlibdeps.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh --build
if ! command -v dpkg-shlibdeps >/dev/null 2>&1; then
  echo "package.sh: dpkg-shlibdeps is missing (apt-get install dpkg-dev)" >&2
  exit 1
fi

build=build/package
jobs=${PALAVERIX_JOBS:-$(nproc)}

# Debian's hardening: fortified functions, stack protector, full RELRO.
export CXXFLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPALAVERIX_TESTS=OFF -DPALAVERIX_INSTALLED=ON \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" -j"$jobs" --target palaverix palaverix_package_docs
(cd "$build" && cpack -G DEB >/dev/null)

deb=$(ls -t "$build"/palaverix_*.deb | head -n1)
echo "$PWD/$deb"
