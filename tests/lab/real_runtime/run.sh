#!/usr/bin/env bash
# Runs the real research-runtime test in a network namespace of its own (loopback only), with a PATH of just the
# pinned uv and Debian's python3.11, and uv and pip pointed at the fetched wheelhouse; and, for each CPython 3.11 to
# 3.13 this machine has, a PATH of the pinned uv and that Python alone. Skipped (77) when scripts/lab-wheels has not
# fetched the wheelhouse.
set -euo pipefail
test_binary="$1"
if [ -z "${ORVO_LAB_TEST_UV:-}" ] || [ -z "${ORVO_LAB_TEST_WHEELS:-}" ] || [ ! -x "$ORVO_LAB_TEST_UV" ] ||
   [ ! -f "$ORVO_LAB_TEST_WHEELS/.complete" ]; then
  echo "the lab wheelhouse was not fetched (scripts/lab-wheels); skipping"
  exit 77
fi
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
mkdir -p "$bin/with-uv" "$bin/without-uv"
ln -s "$ORVO_LAB_TEST_UV" "$bin/with-uv/uv"
for d in with-uv without-uv; do ln -s /usr/bin/python3.11 "$bin/$d/python3.11"; done
export ORVO_PATH_WITH_UV="$bin/with-uv" ORVO_PATH_WITHOUT_UV="$bin/without-uv"
# "3.11=DIR 3.12=DIR …": a folder per Python found (the system's first, then one of pyenv's).
ORVO_PATHS_PER_PYTHON=""
for minor in 11 12 13; do
  found=""
  for candidate in /usr/bin/python3.$minor /usr/local/bin/python3.$minor "$HOME"/.pyenv/versions/3.$minor.*/bin/python3.$minor; do
    if [ -x "$candidate" ]; then found="$candidate"; break; fi
  done
  [ -n "$found" ] || continue
  mkdir -p "$bin/python3.$minor"
  ln -s "$ORVO_LAB_TEST_UV" "$bin/python3.$minor/uv"
  ln -s "$found" "$bin/python3.$minor/python3.$minor"
  ORVO_PATHS_PER_PYTHON="$ORVO_PATHS_PER_PYTHON 3.$minor=$bin/python3.$minor"
done
export ORVO_PATHS_PER_PYTHON
export UV_OFFLINE=1 UV_NO_INDEX=1 UV_FIND_LINKS="$ORVO_LAB_TEST_WHEELS" UV_NO_CACHE=1
export PIP_NO_INDEX=1 PIP_FIND_LINKS="$ORVO_LAB_TEST_WHEELS" PIP_NO_CACHE_DIR=1
# Without the right to make a network namespace the offline settings above still keep uv and pip off the network.
if unshare --net true 2>/dev/null; then
  exec unshare --net "$test_binary"
fi
exec "$test_binary"
