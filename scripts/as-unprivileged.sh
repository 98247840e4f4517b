#!/usr/bin/env bash
# as-unprivileged.sh COMMAND...: runs COMMAND without root's power over files, so that file permissions
# (and with them the read-only attribute under Wine) bind it as they bind any user. Run by anyone else it
# just runs COMMAND. Run by root, COMMAND runs in a user namespace as an ordinary uid that owns what root
# owns but holds no capability, inside private PID and mount namespaces. Wine programs of the prefix in
# WINEPREFIX get a Wine server of their own there, as the same uid: a server started outside would open
# files with root's rights. That server is stopped when COMMAND ends, and nothing started here outlives
# the PID namespace. Where such namespaces cannot be made, exit code 77 (a CTest skip). COMMAND sees
# V8UZI_UNPRIVILEGED=1, so that a test can tell a failed drop of privileges from a run by hand as root.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 COMMAND..." >&2; exit 2; }
export V8UZI_UNPRIVILEGED=1
[ "$(id -u)" -eq 0 ] || exec "$@"

uid=1000
# Wine names its user after USER: keep the prefix's user rather than the uid's missing account.
export USER="${USER:-$(id -un)}"
inner=(unshare --user --map-user="$uid" --map-group="$uid")
if ! unshare --mount --pid --fork "${inner[@]}" true 2>/dev/null; then
  echo "as-unprivileged: cannot make user namespaces here; skipped" >&2
  exit 77
fi

work=$(mktemp -d /tmp/wine-XXXXXX)
trap 'rm -rf "$work" "$work.server"' EXIT  # $work.server: where the private Wine server lives
unshare --mount --pid --fork --kill-child --mount-proc --propagation private \
  bash -c '
    set -e
    work=$1
    shift
    # The prefix names the directory of its server; inside, it names a fresh one.
    if [ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/wineserver" ]; then
      printf "%s" "${work##*/}.server" >"$work/server-name"
      chmod 400 "$work/server-name"
      mount --bind "$work/server-name" "$WINEPREFIX/wineserver"
    fi
    exec "$@"
  ' as-unprivileged "$work" "${inner[@]}" \
  bash -c '
    status=0
    "$@" || status=$?
    if [ -n "${WINEPREFIX:-}" ]; then
      wineserver -k >/dev/null 2>&1 || true
      wineserver -w >/dev/null 2>&1 || true
    fi
    exit $status
  ' as-unprivileged "$@"
