#!/usr/bin/env bash
# Sets everything up and runs the bridge in the foreground on the bundled demo
# configuration: request and response directories under demo/run/, and a mock
# store on 127.0.0.1 that answers every call. The example requests of
# demo/requests/ are dropped in once the bridge runs; scripts/demo-drop.sh
# drops them again. Stop with Ctrl+C.
#   scripts/run-demo.sh [--no-examples]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

RUN_DIR="$PWD/demo/run"
rm -rf "$RUN_DIR"
mkdir -p "$RUN_DIR/requests/control" "$RUN_DIR/responses/control"
cp build/service/velstoresvc "$RUN_DIR/"

# The mock store prints its port as its first line.
coproc MOCK { exec build/tests/support/mock_store --port 0; }
MOCK_PID=$MOCK_PID
trap 'kill "$MOCK_PID" 2>/dev/null || true' EXIT
read -r -u "${MOCK[0]}" PORT
SERVICE_URL="http://127.0.0.1:$PORT/Storews/StoreSrv.asmx"

sed -e "s|@SERVICE_URL@|$SERVICE_URL|" -e "s|@RUN_DIR@|$RUN_DIR|g" \
  demo/velstore.inf.in >"$RUN_DIR/velstore.inf"

echo "run-demo: mock store on $SERVICE_URL"
echo "run-demo: requests go to $RUN_DIR/requests, responses appear in $RUN_DIR/responses"
echo "run-demo: the activity log is $RUN_DIR/velStorelog.txt; Ctrl+C stops the bridge"

if [ "${1:-}" != "--no-examples" ]; then
  (sleep 1; scripts/demo-drop.sh >/dev/null) &
fi
"$RUN_DIR/velstoresvc" /CONSOLE
