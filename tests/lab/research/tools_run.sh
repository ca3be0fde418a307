#!/usr/bin/env bash
# Runs the lab tools against the real research worker in the venv of venv.sh, in a network namespace of its own
# where it can make one. Skipped (77) when scripts/lab-wheels has not fetched the wheelhouse.
set -euo pipefail
test_binary="$1"
source_dir="$2"
venv_parent="$3"
status=0
python=$("$(dirname "$0")/venv.sh" "$source_dir" "$venv_parent") || status=$?
if [ "$status" -ne 0 ]; then exit "$status"; fi
export ORVO_LAB_TEST_PYTHON="$python"
if unshare --net true 2>/dev/null; then
  exec unshare --net "$test_binary"
fi
exec "$test_binary"
