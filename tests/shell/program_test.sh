#!/usr/bin/env bash
# Starts the program under the current X display with a private home, starts it a second time, then
# stops the first one with SIGTERM; both must end with 0 and the window must have been mapped.
set -euo pipefail
program="$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export HOME=$root XDG_RUNTIME_DIR=$root/run XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data XDG_STATE_HOME=$root/state
export NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
mkdir -m 700 "$root/run"
"$program" >"$root/first.log" 2>&1 &
first=$!
for _ in $(seq 1 300); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Orvo"' && [ -S "$root/run/app.orvo.desktop.sock" ]; then break; fi
  sleep 0.1
done
xwininfo -root -tree | grep -q '"Orvo"' || { echo "no Orvo window"; cat "$root/first.log"; exit 1; }
"$program" --from-second-start
echo "second start exited 0"
kill -0 "$first"
kill -TERM "$first"
wait "$first"
echo "first instance exited 0 after SIGTERM"
grep -q "quitting Orvo" "$root/state/app.orvo.desktop/logs/Orvo.log"
