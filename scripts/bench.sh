#!/usr/bin/env bash
# Builds the bridge and its end-to-end benchmark in Release into
# build-bench/ and runs the benchmark (about two minutes). Arguments are
# passed on to bench/bridge_bench.cc; the figures are printed and written as
# JSON to build-bench/bridge_bench.json.
set -euo pipefail
cd "$(dirname "$0")/.."

# The packages the build needs; scripts/setup.sh installs them (and builds
# build/ as well) when one is missing.
for p in cmake g++ libgtest-dev libbenchmark-dev libcurl4-openssl-dev libxml2-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    scripts/setup.sh
    break
  fi
done

BUILD_DIR="${BUILD_DIR:-build-bench}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j2 --target bridge_bench velstoresvc
"$BUILD_DIR/bench/bridge_bench" --json "$BUILD_DIR/bridge_bench.json" "$@"
