#!/usr/bin/env bash
# How the build brings the web UI bundle up to date (cmake/BuildUi.cmake), on a small UI folder of its own:
# without npm a missing or stale bundle stops with a message; with npm (a stand-in that logs its calls) the
# packages are installed once per lock and the UI build runs; a bundle newer than its sources is kept.
# Usage: ui_bundle_test.sh BUILD_UI_SCRIPT
set -euo pipefail
script="$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
ui="$root/ui"
mkdir -p "$ui/src" "$ui/scripts"
for f in src/main.tsx index.html package.json package-lock.json tsconfig.json vite.config.ts scripts/check-bundle.mjs \
         scripts/latin1.ts; do
  echo "$f" > "$ui/$f"
done
cat > "$root/npm" <<'NPM'
#!/usr/bin/env bash
echo "$*" >> "$(dirname "$0")/npm.log"
case "$*" in
  ci*) mkdir -p node_modules ;;
  "run --silent build") mkdir -p dist && echo built > dist/index.html ;;
esac
NPM
chmod +x "$root/npm"

bring() {  # NPM: runs the script on the folder; its output in $root/out
  cmake -DUI_DIR="$ui" -DNPM="$1" -DSTAMP="$root/stamp" -P "$script" > "$root/out" 2>&1
}
fail() { echo "FAIL: $*"; cat "$root/out"; exit 1; }
ahead() { touch -d "@$(( $(date +%s) + 60 ))" "$1"; }  # newer than any bundle the test builds
said() { tr -s ' \n' '  ' < "$root/out" | grep -qF "$1"; }  # CMake wraps its messages

# No bundle and no npm: the build stops and says what to do.
if bring ""; then fail "a missing bundle without npm passed"; fi
said "there is no UI bundle at $ui/dist" || fail "no reason given"
said "scripts/setup" || fail "no way out given"
[ ! -e "$root/stamp" ] || fail "the stamp was written"

# With npm: the packages, then the build, then the stamp.
bring "$root/npm" || fail "the UI build failed"
[ "$(cat "$root/npm.log")" = $'ci --no-audit --no-fund\nrun --silent build' ] || fail "npm calls: $(cat "$root/npm.log")"
[ -e "$root/stamp" ] || fail "no stamp"

# Up to date: npm is not asked again, not even without it.
: > "$root/npm.log"
bring "" || fail "an up-to-date bundle was refused"
bring "$root/npm" || fail "an up-to-date bundle was rebuilt badly"
[ ! -s "$root/npm.log" ] || fail "npm ran for an up-to-date bundle: $(cat "$root/npm.log")"

# A newer source: stale. Without npm the build stops naming it; with npm only the build runs (same lock).
ahead "$ui/src/main.tsx"
if bring ""; then fail "a stale bundle without npm passed"; fi
said "older than $ui/src/main.tsx" || fail "the stale source was not named"
bring "$root/npm" || fail "the rebuild failed"
[ "$(cat "$root/npm.log")" = "run --silent build" ] || fail "npm calls: $(cat "$root/npm.log")"

# A new lock: the packages are installed again.
: > "$root/npm.log"
touch -d '1 minute ago' "$ui/src/main.tsx"
echo relocked > "$ui/package-lock.json"
ahead "$ui/package-lock.json"
bring "$root/npm" || fail "the rebuild after a new lock failed"
[ "$(cat "$root/npm.log")" = $'ci --no-audit --no-fund\nrun --silent build' ] || fail "npm calls: $(cat "$root/npm.log")"
echo "ui bundle: all cases passed"
