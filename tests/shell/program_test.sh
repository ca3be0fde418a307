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
# The process goes by its program's name (pgrep, killall and system monitors read it from here).
[ "$(cat "/proc/$first/comm")" = orvo ] || { echo "the process is named $(cat "/proc/$first/comm")"; exit 1; }
echo "the process is named orvo"
"$program" --from-second-start
echo "second start exited 0"
# The lock is kept with the data: a start without a runtime folder works on the same data, so it hands over
# as well (to the socket the lock file names) rather than running beside the first.
env -u XDG_RUNTIME_DIR "$program" --from-second-start >"$root/third.log" 2>&1 &
third=$!
for _ in $(seq 1 300); do
  kill -0 "$third" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$third" 2>/dev/null; then echo "a start without XDG_RUNTIME_DIR runs beside the first"; kill -KILL "$third"; exit 1; fi
wait "$third"
echo "a start without a runtime folder handed over and exited 0"
# What a running chat session keeps in the temp folder (its MCP configuration holds the tool server's token)
# goes with the program's exit, however the sessions ended.
temp="$root/data/app.orvo.desktop/temp"
(umask 077 && echo '{"mcpServers": {}}' >"$temp/mivor-mcp-9-0123456789abcdef.json" && echo prompt >"$temp/mivor-persona-9-0123456789abcdef.txt")
kill -0 "$first"
kill -TERM "$first"
wait "$first"
echo "first instance exited 0 after SIGTERM"
grep -q "quitting Orvo" "$root/state/app.orvo.desktop/logs/Orvo.log"
echo "first instance logged its quit"
if ls "$temp" | grep -q '^mivor-'; then echo "session files stayed in the temp folder after SIGTERM:"; ls -l "$temp"; exit 1; fi
echo "no session file stayed in the temp folder"

# Where no hand-over socket can be made (a folder at its path; a runtime folder open to every account) the lock
# still decides, so a second start (a file opened from the file manager) does not run as a second full instance:
# it exits non-zero with the reason on its standard error, and the first one's log tells why.
second_root=
trap 'rm -rf "$root" ${second_root:+"$second_root"}; [ -n "${stray:-}" ] && kill -KILL "$stray" 2>/dev/null; true' EXIT
for refused in "socket folder" "open runtime folder"; do
  second_root=$(mktemp -d)
  export HOME=$second_root XDG_RUNTIME_DIR=$second_root/run XDG_CONFIG_HOME=$second_root/config
  export XDG_DATA_HOME=$second_root/data XDG_STATE_HOME=$second_root/state
  if [ "$refused" = "socket folder" ]; then
    mkdir -m 700 "$second_root/run"
    mkdir "$second_root/run/app.orvo.desktop.sock"
    logged="app.orvo.desktop.sock is taken by a folder" said="is a folder"
  else
    mkdir -m 777 "$second_root/run"
    logged="is open to other accounts (mode 0777)" said="the running instance cannot be reached: .*is open to other accounts (mode 0777)"
  fi
  log="$second_root/state/app.orvo.desktop/logs/Orvo.log"
  "$program" >"$second_root/first.log" 2>&1 &
  first=$!
  for _ in $(seq 1 300); do
    if grep -q "later starts cannot hand over" "$log" 2>/dev/null; then break; fi
    sleep 0.1
  done
  grep -q "single instance: later starts cannot hand over to this one: .*$logged" "$log" \
    || { echo "$refused: the socket failure is not in Orvo.log"; cat "$second_root/first.log"; exit 1; }
  [ -d "$second_root/run/app.orvo.desktop.sock" ] || [ ! -e "$second_root/run/app.orvo.desktop.sock" ] \
    || { echo "$refused: a socket was made in a refused folder"; exit 1; }
  "$program" "$second_root/plan.pdf" >"$second_root/second.log" 2>"$second_root/second.err" &
  stray=$!
  for _ in $(seq 1 300); do
    kill -0 "$stray" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$stray" 2>/dev/null; then echo "$refused: the second start runs beside the first"; exit 1; fi
  status=0
  wait "$stray" || status=$?
  stray=
  [ "$status" -ne 0 ] || { echo "$refused: the second start dropped the file and exited 0"; exit 1; }
  grep -q "could not be handed to it: .*$said" "$second_root/second.err" \
    || { echo "$refused: the second start did not say why"; cat "$second_root/second.log" "$second_root/second.err"; exit 1; }
  echo "$refused: the second start gave up with $status and said why"
  # SIGTERM is handled once start-up is through, which the window showing tells.
  for _ in $(seq 1 300); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"Orvo"'; then break; fi
    sleep 0.1
  done
  kill -TERM "$first"
  wait "$first"
  echo "$refused: first instance exited 0 after SIGTERM"
  rm -rf "$second_root"
  second_root=
done

# A start that fails (a FIFO where a file it reads at start belongs) says why in a window, names the file, and
# ends with 1 when the session ends it. Nothing of the program runs meanwhile: its own window and page are gone
# (their commands would reach state that was never set up), so it stays up until told to end.
failed=
third_root=
trap 'rm -rf "$root" ${third_root:+"$third_root"}; [ -n "${failed:-}" ] && kill -KILL "$failed" 2>/dev/null; true' EXIT
for unreadable in projects.json conversations/index.json; do
  third_root=$(mktemp -d)
  export HOME=$third_root XDG_RUNTIME_DIR=$third_root/run XDG_CONFIG_HOME=$third_root/config
  export XDG_DATA_HOME=$third_root/data XDG_STATE_HOME=$third_root/state
  mkdir -m 700 "$third_root/run"
  mkdir -p -m 700 "$(dirname "$third_root/data/app.orvo.desktop/$unreadable")"
  mkfifo "$third_root/data/app.orvo.desktop/$unreadable"
  "$program" >"$third_root/failed.log" 2>&1 &
  failed=$!
  for _ in $(seq 1 300); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"Orvo could not start"'; then break; fi
    kill -0 "$failed" 2>/dev/null || break
    sleep 0.1
  done
  windows=$(xwininfo -root -tree 2>/dev/null || true)
  grep -q '"Orvo could not start"' <<<"$windows" || { echo "$unreadable: no window tells why the start failed"; cat "$third_root/failed.log"; exit 1; }
  # The main window is taken down as the failure window comes up: on a busy machine the two may briefly overlap.
  for _ in $(seq 1 100); do
    grep -q '"Orvo":' <<<"$windows" || break
    sleep 0.1
    windows=$(xwininfo -root -tree 2>/dev/null || true)
  done
  if grep -q '"Orvo":' <<<"$windows"; then echo "$unreadable: the main window still runs beside the failure window"; exit 1; fi
  grep -q "$(basename "$unreadable") is a FIFO" "$third_root/failed.log" || { echo "$unreadable: the failure does not name the file"; cat "$third_root/failed.log"; exit 1; }
  kill -TERM "$failed"
  status=0
  wait "$failed" || status=$?
  failed=
  if grep -q "invariant broken" "$third_root/failed.log"; then echo "$unreadable: something ran against state never set up"; cat "$third_root/failed.log"; exit 1; fi
  [ "$status" -eq 1 ] || { echo "$unreadable: a failed start ended with $status"; cat "$third_root/failed.log"; exit 1; }
  rm -rf "$third_root"
  third_root=
  echo "$unreadable: a failed start showed its error in a window and exited 1"
done

# On a 1440 x 900 screen at scale 2 (720 x 450 in the window's own pixels) the window's minimum stays within the
# screen, so the composer and the close button can always be reached.
small_root=$(mktemp -d)
trap 'rm -rf "$root" "$small_root"; [ -n "${small_x:-}" ] && kill "$small_x" 2>/dev/null; [ -n "${small:-}" ] && kill -KILL "$small" 2>/dev/null; true' EXIT
export HOME=$small_root XDG_RUNTIME_DIR=$small_root/run XDG_CONFIG_HOME=$small_root/config
export XDG_DATA_HOME=$small_root/data XDG_STATE_HOME=$small_root/state
mkdir -m 700 "$small_root/run"
Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$small_root/display" 2>"$small_root/xvfb.log" &
small_x=$!
for _ in $(seq 1 100); do [ -s "$small_root/display" ] && break; sleep 0.1; done
small_display=":$(cat "$small_root/display")"
DISPLAY=$small_display GDK_SCALE=2 "$program" >"$small_root/first.log" 2>&1 &
small=$!
# The main window is the "Orvo" one with the program's own class (GTK's client leader has its application id);
# its hints are read once it is up.
id= hints=
for _ in $(seq 1 300); do
  DISPLAY=$small_display xwininfo -root -tree >"$small_root/tree" 2>/dev/null || true
  id=$(awk '/"Orvo": \("orvo"/ {print $1; exit}' "$small_root/tree")
  [ -n "$id" ] && hints=$(DISPLAY=$small_display xprop -id "$id" WM_NORMAL_HINTS 2>/dev/null | grep "minimum size" || true)
  [ -n "$hints" ] && break
  sleep 0.1
done
[ -n "$id" ] || { echo "no main window on the small screen"; cat "$small_root/tree" "$small_root/first.log"; exit 1; }
min_w=$(sed -n 's/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1/p' <<<"$hints")
min_h=$(sed -n 's/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\2/p' <<<"$hints")
[ -n "$min_w" ] || { echo "no minimum size on the window: $hints"; exit 1; }
[ "$min_w" -le 1440 ] && [ "$min_h" -le 900 ] || { echo "at scale 2 on 1440 x 900 the window's minimum is $min_w x $min_h"; exit 1; }
echo "at scale 2 on 1440 x 900 the window's minimum is $min_w x $min_h"
kill -TERM "$small"
wait "$small"
small=
