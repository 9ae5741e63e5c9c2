#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, compiler warnings as errors, into build/asan and
# runs every test through CTest, the browser tests in e2e/ included; the tests
# that start the server run twice there, the second time with the socket
# layer on the engine's thread (IoThreads=0). Then builds the program, the socket layer's
# tests and the live tests with ThreadSanitizer into build/tsan and runs
# them: any report fails. Last, the whole suite once more on an optimised
# build (build/release, CMAKE_BUILD_TYPE=Release), so that every test that
# waits for something meets a fast program too; the checks that do not
# depend on the build (lint, fuzz, package, bench) run only once.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh

# PALAVERIX_JOBS: how many builds and tests at once (every core by default),
# for a machine that others share.
jobs=${PALAVERIX_JOBS:-$(nproc)}

# The tests are asked for by name: scripts/run.sh builds build/release
# without them, and CMake would keep that choice.
cmake -S . -B build/asan -DPALAVERIX_TESTS=ON -DPALAVERIX_SANITIZE=ON -DPALAVERIX_WERROR=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/asan -j"$jobs"
cmake -S . -B build/tsan -DPALAVERIX_TESTS=ON -DPALAVERIX_TSAN=ON -DPALAVERIX_WERROR=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/tsan -j"$jobs"
cmake -S . -B build/release -DPALAVERIX_TESTS=ON -DPALAVERIX_WERROR=ON -DPALAVERIX_FAULT_INJECTION=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$jobs"

# The browser tests drive Debian's Chromium through playwright-core; no browser
# is downloaded.
# They are installed anew whenever the lock file changed since the last
# install (its copy in node_modules tells).
if ! cmp -s e2e/package-lock.json e2e/node_modules/.palaverix-installed-lock; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix e2e --no-audit --no-fund --loglevel=error
  cp e2e/package-lock.json e2e/node_modules/.palaverix-installed-lock
fi

# With everything installed the browser tests, and the window's tests on a
# display of their own (Xvfb), must run, not skip.
export PALAVERIX_E2E_REQUIRED=1
export PALAVERIX_DISPLAY_REQUIRED=1
failed=0
ctest --test-dir build/asan --output-on-failure -j"$jobs" --timeout 300 || failed=1
ctest --test-dir build/tsan --output-on-failure -j"$jobs" --timeout 300 || failed=1
ctest --test-dir build/release --output-on-failure -j"$jobs" --timeout 300 -LE '^(lint|fuzz|package|bench)$' || failed=1
exit "$failed"
