#!/usr/bin/env bash
# with-hosts-file.sh [-n HOSTNAME] [-u USER] HOSTS_FILE COMMAND...: runs COMMAND in private mount, UTS and
# network namespaces: HOSTS_FILE is /etc/hosts there and the only source of name lookups (no resolver is
# asked), the machine's name is HOSTNAME (with -n), and the only network is a loopback device of its own.
# With -u, USER and LOGNAME name USER, which Wine then reports as the account's name, and the user
# database there names the account of COMMAND's user id USER, which Linux reports. The machine's files,
# name and network are left alone; the namespaces end with COMMAND.
# Wine programs of the prefix in WINEPREFIX (with-wine.sh sets it) get a Wine server of their own there:
# a server started outside, with its device services, would answer file and network questions from
# outside. That server is stopped when COMMAND ends.
set -euo pipefail
name=""
user=""
while [ $# -ge 2 ]; do
  case "$1" in
    -n) name=$2 ;;
    -u) user=$2; export USER=$2 LOGNAME=$2 ;;
    *) break ;;
  esac
  shift 2
done
[ $# -ge 2 ] || { echo "usage: $0 [-n HOSTNAME] [-u USER] HOSTS_FILE COMMAND..." >&2; exit 2; }
hosts=$(realpath "$1")
shift

work=$(mktemp -d /tmp/wine-XXXXXX)
trap 'rm -rf "$work" "$work.server"' EXIT  # $work.server: where a private Wine server lives
printf 'hosts: files\npasswd: files\ngroup: files\n' >"$work/nsswitch.conf"
printf 'multi on\n' >"$work/host.conf"
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$work/resolv.conf"

# Without root the namespaces come with a user namespace of their own; where none can be made at all,
# the test cannot be isolated and is skipped (CTest: exit code 77) rather than run against the machine.
as_user=()
[ "$(id -u)" -eq 0 ] || as_user=(--user --map-root-user)
if ! unshare "${as_user[@]}" --mount --uts --net true 2>/dev/null; then
  echo "with-hosts-file: cannot make private namespaces here; skipped" >&2
  exit 77
fi

unshare "${as_user[@]}" --mount --uts --net --propagation private \
  bash -c '
    set -e
    hosts=$1 work=$2 name=$3 user=$4
    shift 4
    mount --bind "$hosts" /etc/hosts
    # The first entry of a user id is the one a lookup by id finds; the account keeps its other entries.
    if [ -n "$user" ]; then
      home=$(getent passwd "$(id -u)" | cut -d: -f6)
      { printf "%s:x:%s:%s:V8Uzi test account:%s:/bin/sh\n" "$user" "$(id -u)" "$(id -g)" "${home:-/}"
        cat /etc/passwd; } >"$work/passwd"
      mount --bind "$work/passwd" /etc/passwd
    fi
    for f in nsswitch.conf host.conf resolv.conf; do
      [ -e "/etc/$f" ] || continue
      mount --bind "$work/$f" "/etc/$f"
    done
    [ -z "$name" ] || hostname "$name"
    ip link set lo up 2>/dev/null || true
    # The prefix names the directory of its server; inside, it names a fresh one.
    if [ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/wineserver" ]; then
      printf "%s" "${work##*/}.server" >"$work/server-name"
      chmod 400 "$work/server-name"
      mount --bind "$work/server-name" "$WINEPREFIX/wineserver"
    fi
    # That server gets a display of its own as well: two sessions on one display disturb each other.
    xvfb_pid=
    if [ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/wineserver" ] && command -v Xvfb >/dev/null; then
      Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
      xvfb_pid=$!
      for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
      [ -s "$work/display" ] && export DISPLAY=":$(head -n1 "$work/display")"
    fi
    status=0
    "$@" || status=$?
    if [ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/wineserver" ]; then
      wineserver -k >/dev/null 2>&1 || true
      wineserver -w >/dev/null 2>&1 || true
    fi
    if [ -n "$xvfb_pid" ]; then
      kill "$xvfb_pid" 2>/dev/null || true
      wait "$xvfb_pid" 2>/dev/null || true
    fi
    exit $status
  ' with-hosts-file "$hosts" "$work" "$name" "$user" "$@"
