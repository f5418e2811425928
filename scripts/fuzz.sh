#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each one for a
# bounded time on a scratch copy of its seed corpus. Crash inputs kept under
# tests/fuzz/regressions/<target>/ are replayed first.
#   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-60}"

# What the fuzz build needs: clang 14 with its libFuzzer and sanitizer
# runtimes, and the libraries the core links.
PACKAGES=(cmake clang-14 libclang-rt-14-dev libcurl4-openssl-dev libxml2-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "fuzz: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j"$(nproc)"

status=0
for fuzzer in build-fuzz/tests/fuzz/*_fuzz; do
  name="$(basename "$fuzzer")"
  target="${name%_fuzz}"
  scratch="$(mktemp -d)"
  if [ -d "tests/fuzz/corpus/$target" ]; then cp -r "tests/fuzz/corpus/$target/." "$scratch/"; fi
  if [ -d "tests/fuzz/regressions/$target" ]; then
    echo "fuzz: replaying regressions of $name"
    "$fuzzer" tests/fuzz/regressions/"$target"/* || status=1
  fi
  echo "fuzz: running $name for ${SECONDS_PER_TARGET}s"
  if ! "$fuzzer" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
       -artifact_prefix="build-fuzz/$name-" "$scratch" >"build-fuzz/$name.log" 2>&1; then
    tail -n 40 "build-fuzz/$name.log"
    echo "fuzz: $name FAILED (artifacts under build-fuzz/)"
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done [0-9]+ runs' "build-fuzz/$name.log" | tail -n 2
  fi
  rm -rf "$scratch"
done
exit $status
