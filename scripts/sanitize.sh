#!/usr/bin/env bash
# Builds the whole project with a sanitizer preset and runs the test suite
# in that build:
#   scripts/sanitize.sh asan   # AddressSanitizer + UndefinedBehaviorSanitizer, build-asan/
#   scripts/sanitize.sh tsan   # ThreadSanitizer, build-tsan/
# Further arguments go to ctest. Any sanitizer report fails the test that
# caused it (the presets stop at the first report).
set -euo pipefail
cd "$(dirname "$0")/.."
PRESET="${1:?usage: scripts/sanitize.sh asan|tsan [ctest arguments]}"
shift
case "$PRESET" in
  asan|tsan) ;;
  *) echo "sanitize: unknown preset $PRESET (asan or tsan)" >&2; exit 2 ;;
esac

# The packages are the normal build's; setup.sh also (re)builds build/.
scripts/setup.sh
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" -j2
ctest --preset "$PRESET" -j2 "$@"
