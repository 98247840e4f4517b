#!/usr/bin/env bash
# bench.sh BUILD_DIR: runs every benchmark; each prints its figures beside a reference measured in the
# same run. Called by `make bench` inside the Wine environment (scripts/with-wine.sh).
set -uo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
run() { "$here/wine-run.sh" "$@"; }
echo "== V8Uzi benchmarks ($(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores)"
