#!/usr/bin/env bash
# Builds the Debian packages from a release build of their own
# (build/package) and names the files it wrote, one a line:
#
#   palaverix_<version>_<arch>.deb         the server palaverixd, the service
#   palaverix-window_<version>_<arch>.deb  the desktop program palaverix
#
#   bash scripts/package.sh
#
# The programs are built with the installed defaults (the templates in
# /usr/share/palaverix/templates/, visitors' addresses hidden) and with
# Debian's hardening flags; CPack packs them (packaging/package.cmake) with
# the systemd service, the manual pages and the copyright file, each
# package's dependencies computed from its binary by dpkg-shlibdeps.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh --build
if ! command -v dpkg-shlibdeps >/dev/null 2>&1; then
  echo "package.sh: dpkg-shlibdeps is missing (apt-get install dpkg-dev)" >&2
  exit 1
fi

build=build/package
# Other builds share the machine: 8 jobs at most, unless told otherwise.
jobs=${PALAVERIX_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}

# Debian's hardening: fortified functions, stack protector, full RELRO.
export CXXFLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPALAVERIX_TESTS=OFF -DPALAVERIX_INSTALLED=ON \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
nice -n 10 cmake --build "$build" -j"$jobs" --target palaverix palaverixd palaverix_package_docs
version=$(sed -n 's/^project(Palaverix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
rm -f "$build"/palaverix_*.deb "$build"/palaverix-window_*.deb
(cd "$build" && cpack -G DEB >/dev/null)

for package in palaverix palaverix-window; do
  deb=$build/${package}_${version}_${arch}.deb
  [[ -f "$deb" ]] || { echo "package.sh: CPack wrote no $deb" >&2; exit 1; }
  echo "$PWD/$deb"
done
