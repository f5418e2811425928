#!/usr/bin/env bash
# Drops the example requests of demo/requests/ into the running demo the way
# the clinical system does: the data file first, then its control file. Then
# waits a moment and lists the responses.
set -euo pipefail
cd "$(dirname "$0")/.."
RUN_DIR="$PWD/demo/run"
[ -d "$RUN_DIR/requests/control" ] || { echo "demo-drop: start scripts/run-demo.sh first" >&2; exit 1; }
for request in demo/requests/*; do
  name="$(basename "$request")"
  cp "$request" "$RUN_DIR/requests/$name"
  : >"$RUN_DIR/requests/control/$name"
  echo "demo-drop: dropped $name"
done
sleep 2
for response in "$RUN_DIR"/responses/*R; do
  [ -e "$response" ] || continue
  echo "== $(basename "$response")"
  tr '\034' '|' <"$response"
done
