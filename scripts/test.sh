#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, compiler warnings as errors, into build/asan and
# runs every test through CTest, the browser tests in e2e/ included; the live
# tests run twice there, the second time with the socket layer on the
# engine's thread (IoThreads=0). Then builds the program, the socket layer's
# tests and the live tests with ThreadSanitizer into build/tsan and runs
# them: any report fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh

jobs=$(nproc)

cmake -S . -B build/asan -DPALAVERIX_SANITIZE=ON -DPALAVERIX_WERROR=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/asan -j"$jobs"
cmake -S . -B build/tsan -DPALAVERIX_TSAN=ON -DPALAVERIX_WERROR=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/tsan -j"$jobs"

# The browser tests drive Debian's Chromium through playwright-core; no browser
# is downloaded.
pinned=$(node -p "require('./e2e/package.json').dependencies['playwright-core']")
installed=$(node -p "try { require('./e2e/node_modules/playwright-core/package.json').version } catch { '' }")
if [[ "$installed" != "$pinned" ]]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix e2e --no-audit --no-fund --loglevel=error
fi

# With everything installed the browser tests, and the window's tests on a
# display of their own (Xvfb), must run, not skip.
export PALAVERIX_E2E_REQUIRED=1
export PALAVERIX_DISPLAY_REQUIRED=1
failed=0
ctest --test-dir build/asan --output-on-failure -j"$jobs" --timeout 300 || failed=1
ctest --test-dir build/tsan --output-on-failure -j"$jobs" --timeout 300 || failed=1
exit "$failed"
