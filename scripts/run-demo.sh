#!/usr/bin/env bash
# Sets everything up and runs the bridge on the bundled demo configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
echo "run-demo: the bridge is not complete yet; built build/service/velstoresvc"
