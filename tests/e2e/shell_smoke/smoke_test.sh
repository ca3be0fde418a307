#!/usr/bin/env bash
# Starts the real program, with the UI bundle it embeds, on a private X server with a private home;
# waits until its main window is mapped and a screenshot of that window shows the page (the intro or
# home, not a blank page); then stops it with SIGTERM, which must end it with 0.
# Usage: smoke_test.sh PROGRAM SCREENSHOT.png   (SMOKE_WAIT_SECONDS bounds each wait; default 120)
set -euo pipefail
program="$1"
screenshot="$2"
here="$(cd "$(dirname "$0")" && pwd)"
wait_seconds="${SMOKE_WAIT_SECONDS:-120}"

root=$(mktemp -d)
xvfb_pid=""
program_pid=""
cleanup() {
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then kill -KILL "$program_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- program output"; cat "$root/program.log" 2>/dev/null || true
  exit 1
}
deadline() { echo $(( $(date +%s) + wait_seconds )); }

# A server of our own: the shared test display has other suites' windows on it, which a screenshot
# of the whole screen would pick up.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$root/display" 2>"$root/xvfb.log" &
xvfb_pid=$!
until_time=$(deadline)
until [ -s "$root/display" ]; do
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$root/xvfb.log"; fail "Xvfb did not start"; }
  [ "$(date +%s)" -lt "$until_time" ] || fail "Xvfb did not report its display"
  sleep 0.1
done
export DISPLAY=":$(tr -d '[:space:]' <"$root/display")"

export HOME=$root/home XDG_RUNTIME_DIR=$root/run XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data
export XDG_STATE_HOME=$root/state XDG_CACHE_HOME=$root/cache
export NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
mkdir -p "$HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$program" >"$root/program.log" 2>&1 &
program_pid=$!

# The page itself shows the window once it has booted, so a mapped window already means the bundle ran.
window=""
until_time=$(deadline)
while [ -z "$window" ]; do
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended before showing its window"
  [ "$(date +%s)" -lt "$until_time" ] || fail "the main window was never mapped"
  window=$(xdotool search --onlyvisible --name '^Orvo$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] || sleep 0.2
done
echo "main window mapped: $window"

# The intro or home is drawn a moment after the window appears; screenshots are taken until one shows it.
until_time=$(deadline)
while :; do
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended while its page was loading"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root -depth 8 "$root/shot.ppm"
  check=0
  result=$("$here/screen_check.py" "$root/shot.ppm" "$screenshot" "$X" "$Y" "$WIDTH" "$HEIGHT" 2>&1) || check=$?
  if [ "$check" -eq 0 ]; then
    echo "page rendered: $result (screenshot: $screenshot)"
    break
  fi
  [ "$check" -eq 1 ] || fail "$result"
  [ "$(date +%s)" -lt "$until_time" ] || fail "the window stayed blank: $result (screenshot: $screenshot)"
  sleep 0.5
done

kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
program_pid=""
[ "$status" -eq 0 ] || fail "the program ended with $status after SIGTERM"
echo "the program ended with 0 after SIGTERM"
