#!/usr/bin/env bash
# Makes (once per requirements file) a venv of the research packages from the pinned wheelhouse, offline, under
# the given folder and prints its path. Exits 77 when scripts/lab-wheels has not fetched the wheelhouse.
set -euo pipefail
source_dir="$1"
venv_parent="$2"
if [ -z "${ORVO_LAB_TEST_WHEELS:-}" ] || [ ! -f "$ORVO_LAB_TEST_WHEELS/.complete" ]; then
  echo "the lab wheelhouse was not fetched (scripts/lab-wheels); skipping" >&2
  exit 77
fi
key=$(cat "$source_dir/lab/python/requirements.txt" "$source_dir/lab/python/requirements-test.txt" | sha256sum \
  | cut -c1-16)
venv="$venv_parent/research-venv-$key"
# Suites that run at once share the venv: one makes it while the others wait, and it counts only once its packages
# are all in.
mkdir -p "$venv_parent"
exec 9>"$venv.lock"
flock 9
if [ ! -f "$venv/.complete" ]; then
  rm -rf "$venv"
  /usr/bin/python3.11 -m venv "$venv" >&2
  PIP_NO_INDEX=1 "$venv/bin/pip" install -q --disable-pip-version-check --no-index --find-links "$ORVO_LAB_TEST_WHEELS" \
    --require-hashes -r "$source_dir/lab/python/requirements.txt" >&2
  # The tests' reference library and type checker; --no-deps leaves out the data-download packages the library asks
  # for and never needs (the checker's own are pinned in the file).
  PIP_NO_INDEX=1 "$venv/bin/pip" install -q --disable-pip-version-check --no-index --find-links "$ORVO_LAB_TEST_WHEELS" \
    --require-hashes --no-deps -r "$source_dir/lab/python/requirements-test.txt" >&2
  touch "$venv/.complete"
fi
exec 9>&-
echo "$venv"
