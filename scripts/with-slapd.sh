#!/usr/bin/env bash
# with-slapd.sh BUILD_DIR [--bulk N] COMMAND...: runs COMMAND with a private test directory server
# (slapd-start.sh) whose loopback address is in V8UZI_LDAP_SERVER, then stops the server.
set -euo pipefail
build=$(cd "$1" && pwd); shift
bulk=()
if [ "${1:-}" = "--bulk" ]; then bulk=(--bulk "$2"); shift 2; fi
here=$(cd "$(dirname "$0")" && pwd)
# The add-in speaks to port 389 only, which takes root to listen on (CTest: exit code 77 is a skip).
if [ "$(id -u)" -ne 0 ]; then echo "with-slapd: a directory server on port 389 needs root; skipped" >&2; exit 77; fi
dir=$(mktemp -d "$build/slapd.XXXXXX")
trap '"$here/slapd-stop.sh" "$dir"' EXIT
V8UZI_LDAP_SERVER=$("$here/slapd-start.sh" "$dir" "${bulk[@]}")
export V8UZI_LDAP_SERVER
"$@"
