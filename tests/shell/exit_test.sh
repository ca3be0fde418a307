#!/usr/bin/env bash
# Every way the session ends the program runs the quit's steps: with a start-up "Ask Orvo" automation whose
# Claude Code never answers, SIGTERM, SIGINT and SIGHUP end the program within the chat sessions' bound
# rather than the question's two minutes, and so does the X server going away; none leaves the question's
# files (its MCP configuration holds the tool server's token) in the temp folder, nor its hand-over socket in
# the runtime folder.
# Usage: exit_test.sh PROGRAM FAKE_CLAUDE (under an X display)
set -euo pipefail
program="$1"
fake_claude="$2"
roots=()
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for root in "${roots[@]}"; do rm -rf "$root"; done
}
trap cleanup EXIT

# A private home whose only automation asks Claude Code at start-up; the fake never answers.
prepare() {
  root=$(mktemp -d)
  roots+=("$root")
  export HOME=$root XDG_RUNTIME_DIR=$root/run XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data XDG_STATE_HOME=$root/state
  export NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
  mkdir -m 700 "$root/run" "$root/bin"
  mkdir -p -m 700 "$root/data/app.orvo.desktop"
  echo '{"print": {"hang": true}}' >"$root/scenario.json"
  cat >"$root/bin/claude" <<EOF
#!/bin/sh
FAKE_CLAUDE_SCENARIO='$root/scenario.json' FAKE_CLAUDE_LOG='$root/claude.log' exec /usr/bin/python3 '$fake_claude' "\$@"
EOF
  chmod 755 "$root/bin/claude"
  cat >"$root/data/app.orvo.desktop/automations.json" <<'EOF'
[
  {
    "id": "a-startup-question",
    "name": "Unanswered",
    "description": "",
    "enabled": true,
    "trigger": {"type": "onStartup"},
    "actions": [{"type": "askMivor", "prompt": "Anything new?", "speak": false}],
    "createdAt": "2026-01-01T00:00:00.000Z",
    "updatedAt": "2026-01-01T00:00:00.000Z"
  }
]
EOF
  temp="$root/data/app.orvo.desktop/temp"
  log="$root/state/app.orvo.desktop/logs/Orvo.log"
}

# Waits (up to 60 s) for the question to be running: its files in the temp folder and the fake's one-shot run.
wait_question() {
  for _ in $(seq 1 600); do
    if ls "$temp" 2>/dev/null | grep -q '^ask-' && grep -q '"-p"' "$root/claude.log" 2>/dev/null; then
      return 0
    fi
    kill -0 "$1" 2>/dev/null || { echo "$2: the program ended before the question ran"; cat "$root/out.log"; exit 1; }
    sleep 0.1
  done
  echo "$2: the start-up question never ran"; ls -la "$temp" || true; cat "$root/out.log"; exit 1
}

# Waits for the program to end well within the question's two minutes (the chat sessions' bound is 5 s).
wait_end() {
  local pid=$1 what=$2
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then echo "$what: still running 30 s later"; tail -20 "$log"; exit 1; fi
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || { echo "$what: ended with $status"; tail -20 "$log"; cat "$root/out.log"; exit 1; }
  if ls "$temp" | grep -q '^ask-'; then echo "$what: the question's files stayed in the temp folder:"; ls -l "$temp"; exit 1; fi
  if [ -e "$root/run/app.orvo.desktop.sock" ]; then echo "$what: the hand-over socket stayed in the runtime folder"; exit 1; fi
  grep -q "quitting Orvo" "$log" || { echo "$what: the quit is not in Orvo.log"; exit 1; }
}

for signal in TERM INT HUP; do
  prepare
  PATH="$root/bin:$PATH" "$program" >"$root/out.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_question "$pid" "SIG$signal"
  kill "-$signal" "$pid"
  wait_end "$pid" "SIG$signal"
  echo "SIG$signal: ended with 0 without waiting on the question, and left none of its files"
done

# The X server goes away under the running program.
prepare
display_number=$((100 + RANDOM % 800))
while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
  display_number=$((display_number + 1))
done
Xvfb ":$display_number" -screen 0 1280x800x24 -nolisten tcp >"$root/xvfb.log" 2>&1 &
xvfb=$!
pids+=("$xvfb")
for _ in $(seq 1 100); do
  [ -S "/tmp/.X11-unix/X$display_number" ] && break
  sleep 0.1
done
DISPLAY=":$display_number" PATH="$root/bin:$PATH" "$program" >"$root/out.log" 2>&1 &
pid=$!
pids+=("$pid")
wait_question "$pid" "lost display"
kill -TERM "$xvfb"
wait_end "$pid" "lost display"
grep -q "the display went away" "$log" || { echo "lost display: the log does not say why the program quit"; exit 1; }
echo "lost display: ended with 0 after the quit's steps, and left none of the question's files nor its socket"
