#!/usr/bin/env bash
# Runs the research package's own tests (lab/python/tests) in a venv made from the pinned wheelhouse, offline.
# Skipped (77) when scripts/lab-wheels has not fetched it.
set -euo pipefail
source_dir="$1"
venv_parent="$2"
status=0
python=$("$(dirname "$0")/venv.sh" "$source_dir" "$venv_parent") || status=$?
if [ "$status" -ne 0 ]; then exit "$status"; fi
cd "$source_dir/lab/python"
exec "$python" -m unittest discover -s tests -v
