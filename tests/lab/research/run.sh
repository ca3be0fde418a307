#!/usr/bin/env bash
# Runs the research package's own tests (lab/python/tests) in a venv made from the pinned wheelhouse, offline.
# Skipped (77) when scripts/lab-wheels has not fetched it.
set -euo pipefail
source_dir="$1"
venv=$("$(dirname "$0")/venv.sh" "$source_dir" "$2") || exit $?
cd "$source_dir/lab/python"
exec "$venv/bin/python" -m unittest discover -s tests -v
