#!/bin/bash
# Runs one case of the polkit test binary as an ordinary user against the real polkitd, in a mount
# namespace of its own: a private system bus at the usual socket path (polkit's setuid helper ignores the
# environment and reaches the bus only there), the program's action file as the only action, two accounts
# of the test's own in copies of the account files (one with a password for pkttyagent, one that a rules
# file grants), and polkitd itself. Needs root to make the namespace; everything the case does runs as the
# account.
#
# Usage: polkit_live.sh POLICY TEST_BINARY CASE GTEST_FILTER
set -euo pipefail

policy=$1 binary=$2 case=$3 filter=$4

if [[ -z "${ORVO_POLKIT_NAMESPACE:-}" ]]; then
    exec env ORVO_POLKIT_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi

root=$(mktemp -d /tmp/orvo-polkit-XXXXXX)
chmod 755 "$root"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$root"
}
trap cleanup EXIT

owner_uid=61234 granted_uid=61235 password="orvo-Polkit-$RANDOM$RANDOM"
mkdir -p "$root/actions" "$root/rules" "$root/no-rules" "$root/etc" "$root/run-dbus"
install -m 644 "$policy" "$root/actions/app.orvo.desktop.policy"
cat > "$root/rules/50-orvo-test.rules" <<EOF
polkit.addRule(function(action, subject) {
    if (action.id == "app.orvo.desktop.vault.reveal" && subject.user == "orvo-granted")
        return polkit.Result.YES;
});
EOF
chmod 644 "$root/rules/50-orvo-test.rules"
cp /etc/passwd /etc/group /etc/shadow "$root/etc/"
cat >> "$root/etc/passwd" <<EOF
orvo-owner:x:$owner_uid:$owner_uid:Orvo owner:$root/home-$owner_uid:/bin/sh
orvo-granted:x:$granted_uid:$granted_uid:Orvo granted:$root/home-$granted_uid:/bin/sh
EOF
printf 'orvo-owner:x:%s:\norvo-granted:x:%s:\n' "$owner_uid" "$granted_uid" >> "$root/etc/group"
printf 'orvo-owner:%s:19000:0:99999:7:::\norvo-granted:!:19000:0:99999:7:::\n' \
    "$(openssl passwd -6 "$password")" >> "$root/etc/shadow"
for file in passwd group shadow; do mount --bind "$root/etc/$file" "/etc/$file"; done
mount --bind "$root/actions" /usr/share/polkit-1/actions
mount --bind "$root/rules" /etc/polkit-1/rules.d
[[ -d /usr/share/polkit-1/rules.d ]] && mount --bind "$root/no-rules" /usr/share/polkit-1/rules.d
mkdir -p /run/dbus
mount -t tmpfs -o mode=755 tmpfs /run/dbus

cat > "$root/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
dbus-daemon --config-file="$root/bus.conf" --nofork > "$root/bus.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S /run/dbus/system_bus_socket ]] && break; sleep 0.05; done
/usr/lib/polkit-1/polkitd --no-debug > "$root/polkitd.log" 2>&1 &
pids+=($!)
owned=false
for _ in $(seq 200); do
    answer=$(dbus-send --system --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null || true)
    if [[ "$answer" == *"boolean true"* ]]; then
        owned=true
        break
    fi
    sleep 0.05
done
if ! $owned; then
    echo "polkitd did not start:" >&2
    cat "$root/polkitd.log" "$root/bus.log" >&2
    exit 1
fi

uid=$owner_uid
[[ "$case" == RuleGrants ]] && uid=$granted_uid
home="$root/home-$uid"
mkdir -m 700 "$home" && chown "$uid:$uid" "$home"
polkitd=${pids[1]}
if [[ "$case" == PolkitdGoesAway ]]; then
    # The account cannot signal root's polkitd: it leaves a file when its prompt is up, and polkitd stops.
    ( while [[ ! -e "$home/stop-polkitd" ]]; do sleep 0.05; done; kill -KILL "$polkitd" ) &
    pids+=($!)
fi
status=0
setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$home" TMPDIR="$home" DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" \
    ORVO_POLKIT_CASE="$case" ORVO_POLKIT_PASSWORD="$password" ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} \
    "$binary" --gtest_filter="$filter" || status=$?
if [[ $status -ne 0 ]]; then
    echo "--- polkitd" >&2
    cat "$root/polkitd.log" >&2
fi
exit $status
