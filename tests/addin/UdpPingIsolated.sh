#!/usr/bin/env bash
# UdpPingIsolated.sh BUILD_DIR: the network tests that must never reach the machine's own interfaces
# (UDP broadcast, ping answers that come late, wrong or not at all, names that do not resolve). They run
# inside new network, PID and mount namespaces made here: this side has only loopback and one end of a
# veth pair (10.213.0.1/24); the other end sits in a namespace of its own with UdpPingIsolated.py, which
# answers echo requests and logs what crossed the link. Every process started here ends with the PID
# namespace at the latest.
# A Windows build (UdpPingIsolated_test.exe): Wine creates sockets in its server process, so the tests get
# a Wine prefix and a Wine server of their own, started inside. A Linux build (UdpPingIsolated_test): the
# program runs three times, once for each kind of ICMP socket the system may leave Ping: a datagram socket
# (net.ipv4.ping_group_range, this namespace's own, lets every group have one), a raw socket (the range
# lets no group, root may), none (the range lets no group and the program runs without CAP_NET_RAW).
# Each run's results go to BUILD_DIR/test-results/, where scripts/test-skips.py counts its skipped cases.
set -euo pipefail

build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program="$build/UdpPingIsolated_test.exe"
native=0
if [ ! -f "$program" ] && [ -f "$build/UdpPingIsolated_test" ]; then
  program="$build/UdpPingIsolated_test"
  native=1
  unset WINEPREFIX  # nothing of Wine here: its clean-up must not reach a server outside
fi

if [ "${V8UZI_ISOLATED_STAGE:-}" != inside ]; then
  [ -f "$program" ] || { echo "UdpPingIsolated: $program is not built" >&2; exit 1; }
  # Making namespaces and links takes root; without it the tests are skipped (CTest: exit code 77).
  if [ "$(id -u)" -ne 0 ] || ! unshare --net true 2>/dev/null; then
    echo "UdpPingIsolated: skipped, network namespaces need root"
    exit 77
  fi
  export V8UZI_ISOLATED_STAGE=inside V8UZI_OUTER_NETNS="$(readlink /proc/self/ns/net)"
  # The 32- and 64-bit builds share one private prefix (it runs both), and it has one server: one run
  # at a time.
  export V8UZI_ISOLATED_PREFIX="${WINEPREFIX:-$build/wineprefix}-isolated"
  exec flock "$V8UZI_ISOLATED_PREFIX.lock" \
    unshare --net --pid --mount --fork --kill-child --mount-proc "$0" "$@"
fi

fail() { echo "UdpPingIsolated: $*" >&2; exit 1; }
[ "$(readlink /proc/self/ns/net)" != "$V8UZI_OUTER_NETNS" ] || fail "not in a network namespace of its own"

work=$(mktemp -d)
far_pid= xvfb_pid=
cleanup() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
  [ -n "$far_pid" ] && kill "$far_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the network ----
ip link set lo up
unshare --net python3 "$here/UdpPingIsolated.py" "$work/far.log" &
far_pid=$!
for _ in $(seq 50); do [ -s "$work/far.log" ] && break; sleep 0.1; done
grep -q '^ready' "$work/far.log" || fail "the far end did not start"
ip link add v8a type veth peer name v8b netns "$far_pid"
ip addr add 10.213.0.1/24 dev v8a
ip link set v8a up
ip route add 255.255.255.255/32 dev v8a
nsenter --net="/proc/$far_pid/ns/net" sh -c '
  set -e
  ip link set lo up
  for i in 2 3 4 5 6 7 8 9; do ip addr add 10.213.0.$i/24 dev v8b; done
  ip link set v8b up
  sysctl -qw net.ipv4.icmp_echo_ignore_all=1'
links=$(ip -o link | awk -F': ' '{sub(/@.*/, "", $2); print $2}' | sort | tr '\n' ' ')
[ "$links" = "lo v8a " ] || fail "unexpected interfaces here: $links"

status=0
if [ "$native" = 1 ]; then
  # ---- the Linux program, once for each kind of ICMP socket ----
  command -v setpriv >/dev/null || fail "setpriv is missing"
  run() {
    local kind=$1
    shift
    echo "run $kind" >>"$work/far.log"
    echo "UdpPingIsolated: Ping with a $kind ICMP socket"
    (cd "$build" && V8UZI_ISOLATED_NETWORK=1 V8UZI_ISOLATED_ICMP=$kind \
      GTEST_OUTPUT="xml:$build/test-results/UdpPingIsolated-$kind.xml" "$@") || status=1
  }
  sysctl -qw net.ipv4.ping_group_range="0 2147483647"
  run datagram "$program"
  sysctl -qw net.ipv4.ping_group_range="1 0"
  run raw "$program" --gtest_filter='*PingIsolated*'
  run none setpriv --bounding-set=-net_raw --inh-caps=-net_raw "$program" --gtest_filter='*PingIsolated*'
  # Each socket sent the request as the add-in builds it; without one nothing went out.
  for kind in datagram raw; do
    sed -n "/^run $kind\$/,/^run /p" "$work/far.log" | grep -q '^echo dst=10.213.0.2 ttl=128 well-formed=1$' || {
      echo "UdpPingIsolated: the far end saw no echo request from the $kind socket" >&2
      status=1
    }
  done
  if sed -n '/^run none$/,$p' "$work/far.log" | grep -q '^echo '; then
    echo "UdpPingIsolated: an echo request went out without an ICMP socket" >&2
    status=1
  fi
else
  # ---- Wine, private to this namespace ----
  export WINEPREFIX="$V8UZI_ISOLATED_PREFIX" WINEARCH=win64 WINEDEBUG=-all LC_ALL=ru_RU.UTF-8
  export WINEDLLOVERRIDES="mscoree,mshtml=" V8UZI_ISOLATED_NETWORK=1
  if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || fail "the virtual display did not start"
    export DISPLAY=":$(head -n1 "$work/display")"
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "UdpPingIsolated: creating the Wine prefix in $WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  wineserver -p
  server=$(pgrep -x wineserver64 || pgrep -x wineserver || true)
  [ -n "$server" ] || fail "no Wine server"
  for pid in $server; do
    [ "$(readlink "/proc/$pid/ns/net")" = "$(readlink /proc/self/ns/net)" ] || fail "the Wine server is outside"
  done

  (cd "$build" && GTEST_OUTPUT="xml:Z:$build/test-results/UdpPingIsolated.xml" \
    "$root/scripts/wine-run.sh" "$program") || status=$?
fi

# ---- what crossed the link ----
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
log="$work/far.log"
expect() { grep -q -- "$1" "$log" || { echo "UdpPingIsolated: the far end saw no $2" >&2; status=1; }; }
refuse() { ! grep -q -- "$1" "$log" || { echo "UdpPingIsolated: the far end saw $2" >&2; status=1; }; }
expect "^udp dst=255.255.255.255 dport=8050 data=$(hex nil_message)\$" "default broadcast of nil_message"
expect "^udp dst=255.255.255.255 dport=8050 data=$(hex 'to every workstation')\$" "broadcast for a blank host"
refuse "^udp .* data=\$" "an empty datagram"
refuse "^udp .* data=$(hex 'never sent')\$" "a datagram for a name that does not resolve"
expect "^echo dst=10.213.0.2 ttl=128 well-formed=1\$" "echo request as the add-in builds it"
refuse "well-formed=0" "a malformed echo request"
if grep '^echo ' "$log" | grep -qv ' ttl=128 '; then
  echo "UdpPingIsolated: the far end saw an echo request without time-to-live 128" >&2
  status=1
fi
[ "$status" = 0 ] && [ -z "${V8UZI_SHOW_FAR_LOG:-}" ] || { echo "--- far end log"; cat "$log"; }
exit "$status"
