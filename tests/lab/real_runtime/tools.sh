#!/usr/bin/env bash
# Runs the lab tools against the real research worker in the research venv (made from the pinned wheelhouse),
# in a network namespace of its own (loopback up, for the test's own listener) where one can be made. Skipped (77)
# without the wheelhouse.
set -euo pipefail
source_dir="$1"
venv=$("$source_dir/tests/lab/research/venv.sh" "$source_dir" "$2") || exit $?
export ORVO_LAB_TEST_VENV_PYTHON="$venv/bin/python"
if unshare --net true 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec "$0"' "$3"
fi
exec "$3"
