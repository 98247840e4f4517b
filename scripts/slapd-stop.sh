#!/usr/bin/env bash
# slapd-stop.sh DIR: stops the server that slapd-start.sh DIR started (by its pid) and removes DIR.
set -uo pipefail
dir=$1
if [ -s "$dir/slapd.pid" ]; then
  pid=$(cat "$dir/slapd.pid")
  kill "$pid" 2>/dev/null
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null
fi
rm -rf "$dir"
