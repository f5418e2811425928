#!/usr/bin/env bash
# End-to-end test of the Windows build under Wine, through the service
# manager: /INSTALL /SILENT, both services started, a request answered by a
# mock store on 127.0.0.1, the request service paused and continued with
# ControlService, both stopped, /UNINSTALL. The mock store is the native
# Linux build's (Wine processes share the host's loopback).
#   scripts/e2e-windows.sh [WINDOWS_BUILD_DIR]
# Expects WINEPREFIX to name a booted prefix (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD_DIR="$ROOT/${1:-build-windows}"
LINUX_BUILD_DIR="${LINUX_BUILD_DIR:-build}"
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "e2e-windows: ok   $what"
  else
    failed=$((failed + 1))
    echo "e2e-windows: FAIL $what"
  fi
}
wait_for_file() {  # wait_for_file PATH SECONDS
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
svcctl() { wine "$BUILD_DIR/tests/host/velsvcctl.exe" "$@" | tr -d '\r'; }

# The native mock store, which prints its port first.
if [ ! -x "$LINUX_BUILD_DIR/tests/support/mock_store" ]; then
  cmake -S . -B "$LINUX_BUILD_DIR" >/dev/null
  cmake --build "$LINUX_BUILD_DIR" --target mock_store -j2 >/dev/null
fi
coproc MOCK { exec "$LINUX_BUILD_DIR/tests/support/mock_store" --port 0; }
MOCK_PID=$MOCK_PID
read -r -u "${MOCK[0]}" PORT

APP_DIR="$WINEPREFIX/drive_c/velstore-e2e"
APP='C:\velstore-e2e'
cleanup() {
  # Whatever happened, leave no service behind.
  svcctl stop VelStore >/dev/null 2>&1 || true
  svcctl stop VelStoreReturn >/dev/null 2>&1 || true
  wine "$APP\\velstoresvc.exe" /UNINSTALL /SILENT >/dev/null 2>&1 || true
  kill "$MOCK_PID" 2>/dev/null || true
}
trap cleanup EXIT

rm -rf "$APP_DIR"
mkdir -p "$APP_DIR/requests/control" "$APP_DIR/responses/control"
cp "$BUILD_DIR/service/velstoresvc.exe" "$APP_DIR/"
printf 'ServiceURL=http://127.0.0.1:%s/Storews/StoreSrv.asmx\r\nREQUESTPATH=%s\\requests\r\nRESPONSEPATH=%s\\responses\r\nLOGGING=Y\r\n' \
  "$PORT" "$APP" "$APP" >"$APP_DIR/velstore.inf"

drop() {  # drop NAME ARGUMENT: the data file first, then its control file
  printf '\002%s\034\034FindPatient\034XML;%s\034\003' "$1" "$2" >"$APP_DIR/requests/$1"
  : >"$APP_DIR/requests/control/$1"
}

install_out="$(wine "$APP\\velstoresvc.exe" /INSTALL /SILENT 2>&1 | tr -d '\r')"
check "/INSTALL /SILENT installs quietly" test -z "$install_out"
check "installing again fails for each service" \
  bash -c "wine '$APP\\velstoresvc.exe' /INSTALL 2>&1 | grep -c 'failed to install with error' | grep -qx 2"

check "the return service starts" svcctl start VelStoreReturn
check "the request service starts" svcctl start VelStore

drop E2E00001.12Q '<FindPatient><Name>First</Name></FindPatient>'
check "a request is answered" wait_for_file "$APP_DIR/responses/control/E2E00001.12R" 60
check "the answer is the store's" grep -q 'FindPatient.<FindPatient><Name>First</Name></FindPatient>' \
  "$APP_DIR/responses/E2E00001.12R"
check "the request's files are gone" test ! -e "$APP_DIR/requests/E2E00001.12Q" -a \
  ! -e "$APP_DIR/requests/control/E2E00001.12Q"

check "the request service pauses" svcctl pause VelStore
drop E2E00002.12Q '<FindPatient><Name>Second</Name></FindPatient>'
sleep 3
check "nothing is picked up while paused" test -e "$APP_DIR/requests/control/E2E00002.12Q"
check "the request service continues" svcctl continue VelStore
check "the request left during the pause is answered" wait_for_file "$APP_DIR/responses/control/E2E00002.12R" 60

check "the request service stops" svcctl stop VelStore
check "the return service stops" svcctl stop VelStoreReturn

uninstall_out="$(wine "$APP\\velstoresvc.exe" /UNINSTALL 2>&1 | tr -d '\r')"
check "/UNINSTALL removes both services" test "$uninstall_out" = "Service uninstalled successfully"
check "the service manager no longer knows them" bash -c "! wine '$BUILD_DIR/tests/host/velsvcctl.exe' query VelStore >/dev/null 2>&1"

LOG="$APP_DIR/velStorelog.txt"
check "the log holds the acknowledgements" test "$(grep -c 'ACKNOWLEDGED:>' "$LOG")" -eq 2
check "the log holds both answers" test "$(grep -c 'E2E0000[12].12Q' "$LOG")" -ge 4

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
