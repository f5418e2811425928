#!/usr/bin/env bash
# Cross-builds the Windows executables with mingw-w64 and runs them under
# Wine: every unit test through CTest, then the end-to-end test of the real
# services (scripts/e2e-windows.sh). Wine gets a fresh prefix inside the
# build directory and a persistent wineserver for the length of the run.
#   scripts/test-windows.sh            (BUILD_DIR defaults to build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
scripts/setup-windows.sh

BUILD_DIR="${WINDOWS_BUILD_DIR:-build-windows}"
START=$(date +%s)

cmake -S . -B "$BUILD_DIR" \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELSTORE_BUILD_BENCH=OFF \
  -DVELSTORE_GOOGLETEST_SOURCE=/usr/src/googletest >/dev/null
cmake --build "$BUILD_DIR" -j2

# Wine: quiet, no Mono or Gecko installer prompts, a fresh prefix, and no
# proxy from the environment (the tests talk to 127.0.0.1 only).
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="$ROOT/$BUILD_DIR/wineprefix"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY no_proxy NO_PROXY DISPLAY || true
rm -rf "$WINEPREFIX"
timeout 300 wineboot -i >/dev/null 2>&1
timeout 300 wineserver -w
# One wineserver for the whole run, so that services and tests are not ended
# between two Wine processes.
wineserver -p >/dev/null 2>&1 </dev/null &
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# The first Wine process starts Wine's own background programs, which keep
# its standard output open; let that be a process whose output nobody reads.
timeout 120 wine cmd /c exit >/dev/null 2>&1 </dev/null || true

(cd "$BUILD_DIR" && timeout 1500 ctest -j2 --output-on-failure --timeout 300)

timeout 600 scripts/e2e-windows.sh "$BUILD_DIR"

echo "test-windows: done in $(($(date +%s) - START)) s"
