#!/usr/bin/env bash
# The vault's polkit action reaches the folder polkitd reads on a fresh machine: a clean clone of the
# source runs scripts/setup in a mount namespace where that folder starts empty (apt-get and npm are
# stand-ins that log their calls), and the build's install rule puts the same file in the same place.
# Usage: setup_policy_test.sh SOURCE_DIR BUILD_DIR. Needs root for the namespace; skipped (77) without it.
set -euo pipefail

if [[ -z "${ORVO_SETUP_NAMESPACE:-}" ]]; then
  if [[ $(id -u) -ne 0 ]] || ! unshare --mount --propagation private true 2>/dev/null; then
    echo "SKIP: the test's own mount namespace needs root"
    exit 77
  fi
  exec env ORVO_SETUP_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi

source_dir=$1 build_dir=$2
actions=/usr/share/polkit-1/actions
installed=$actions/app.orvo.desktop.policy
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; [[ -f "$root/out" ]] && cat "$root/out"; exit 1; }

mkdir -p "$root/actions" "$root/bin" "$actions"
mount --bind "$root/actions" "$actions"
for tool in apt-get npm; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls.log"\n[ "$1" = ci ] && mkdir -p node_modules\nexit 0\n' \
    "$tool" "$root" > "$root/bin/$tool"
  chmod +x "$root/bin/$tool"
done

git clone --quiet --no-checkout "$source_dir" "$root/clone"
git -C "$root/clone" checkout --quiet "$(git -C "$source_dir" rev-parse HEAD)"
[[ ! -e "$installed" ]] || fail "the action was there before the set-up"

PATH="$root/bin:$PATH" "$root/clone/scripts/setup" > "$root/out" 2>&1 || fail "the set-up failed"
[[ -f "$installed" ]] || fail "the set-up did not install $installed"
cmp -s "$installed" "$source_dir/src/platform/verifier_polkit.policy" || fail "the installed action differs"
[[ $(stat -c %a "$installed") == 644 ]] || fail "the action is $(stat -c %a "$installed"), polkitd reads 644"
grep -qF "installed the vault's polkit action in $installed" "$root/out" || fail "the set-up did not say so"

# Again: nothing to do, nothing said.
PATH="$root/bin:$PATH" "$root/clone/scripts/setup" > "$root/out" 2>&1 || fail "the second set-up failed"
! grep -q "polkit" "$root/out" || fail "the second set-up installed the action again"

# The install rule, into a staging folder.
DESTDIR="$root/stage" cmake --install "$build_dir" --component polkit > "$root/out" 2>&1 || fail "cmake --install failed"
cmp -s "$root/stage$installed" "$source_dir/src/platform/verifier_polkit.policy" || fail "cmake --install put no action in $installed"
echo "the set-up and the install rule put the action in $installed"
