#!/usr/bin/env bash
# Runs the research package's own tests (lab/python/tests) in a venv made from the pinned wheelhouse, offline.
# Skipped (77) when scripts/lab-wheels has not fetched it.
set -euo pipefail
source_dir="$1"
venv_parent="$2"
if [ -z "${ORVO_LAB_TEST_WHEELS:-}" ] || [ ! -f "$ORVO_LAB_TEST_WHEELS/.complete" ]; then
  echo "the lab wheelhouse was not fetched (scripts/lab-wheels); skipping"
  exit 77
fi
key=$(sha256sum "$source_dir/lab/python/requirements.txt" | cut -c1-16)
venv="$venv_parent/research-venv-$key"
if [ ! -x "$venv/bin/python" ]; then
  rm -rf "$venv"
  /usr/bin/python3.11 -m venv "$venv"
  PIP_NO_INDEX=1 "$venv/bin/pip" install -q --disable-pip-version-check --no-index --find-links "$ORVO_LAB_TEST_WHEELS" \
    --require-hashes -r "$source_dir/lab/python/requirements.txt"
fi
cd "$source_dir/lab/python"
exec "$venv/bin/python" -m unittest discover -s tests -v
