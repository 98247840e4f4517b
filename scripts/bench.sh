#!/usr/bin/env bash
# bench.sh BUILD_DIR [PART]: runs every benchmark, or only PART (ldap, utilities, watchers, udp, ping,
# desktop); each prints its figures beside a reference measured in the same run. Called by `make bench`
# (`make bench ONLY=udp` for one part) inside the Wine environment (scripts/with-wine.sh).
set -uo pipefail
build=$1
only=${2:-}
want() { [ -z "$only" ] || [ "$only" = "$1" ]; }
here=$(cd "$(dirname "$0")" && pwd)
run() { "$here/wine-run.sh" "$@"; }
echo "== V8Uzi benchmarks ($(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores)"

# --- Directory queries (LDAP): the add-in beside ldapsearch, against a private slapd with 5000 computers.
if want ldap; then
echo "-- LdapBench"
"$here/with-slapd.sh" "$build" --bulk 5000 "$here/slapd-bench.sh" "$build" 50
fi

# --- File and data utilities: FileCRC32 beside zlib's crc32 (same process, same cached 512 MiB file),
# FileMD5 beside md5sum, CompareTextFiles on two 200,000-line files beside sort -f.
if want utilities; then
echo "-- UtilitiesBench"
(
  set -e
  work=$(mktemp -d /tmp/v8uzi-bench-utilities.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  out="$work/out.txt"
  (cd "$build" && run ./UtilitiesBench.exe "Z:${work//\//\\}") | tee "$out"
  best() {  # the best wall time of three runs, in seconds
    local b=999999 t
    for _ in 1 2 3; do
      t=$( { TIMEFORMAT=%R; time "$@" >/dev/null 2>&1; } 2>&1 )
      b=$(awk -v a="$b" -v c="$t" 'BEGIN { print (c < a) ? c : a }')
    done
    echo "$b"
  }
  export LC_ALL=C
  md5=$(best md5sum "$work/big.bin")
  ours=$(awk '/^FileMD5:/ { print $2 }' "$out")
  echo "md5sum:           $md5 s  (FileMD5 takes $(awk -v a="$ours" -v b="$md5" 'BEGIN { printf "%.2f", a / b }') x md5sum's time)"
  echo "sort -f:          $(best sort -f "$work/lines-a.txt") s and $(best sort -f "$work/lines-b.txt") s (bytes, LC_ALL=C)"
  echo "sort -f:          $(best env LC_ALL=ru_RU.UTF-8 sort -f "$work/lines-a.txt") s and" \
    "$(best env LC_ALL=ru_RU.UTF-8 sort -f "$work/lines-b.txt") s (ru_RU.UTF-8 collation)"
)
fi

# --- Directory watchers: a burst of 10,000 files created, modified and deleted under a watched tree,
# through the host and with the watcher alone (64 KiB buffer, and 2048 bytes for comparison); then the
# same burst made by a native process, which Wine's file operations cannot match in speed, while both
# buffer sizes watch the tree.
if want watchers; then
echo "-- WatcherBench"
(cd "$build" && run ./WatcherBench.exe 10000)
(
  work=$(mktemp -d /tmp/v8uzi-bench-watchers.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  (cd "$build" && run ./WatcherBench.exe --outside "Z:${work//\//\\}" 10000) &
  bench=$!
  for _ in $(seq 600); do [ -e "$work/ready" ] && break; sleep 0.1; done
  if [ ! -e "$work/ready" ]; then
    echo "WatcherBench --outside did not start watching"
    kill "$bench" 2>/dev/null
    exit 0
  fi
  python3 - "$work" 10000 <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
names = [f"{root}/sub{i % 10}/file-{i}.dat" for i in range(n)]
for p in names:
    os.close(os.open(p, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644))
for p in names:
    fd = os.open(p, os.O_WRONLY)
    os.write(fd, b"thirty-two bytes of file content")
    os.close(fd)
for p in names:
    os.unlink(p)
PY
  touch "$work/done"
  wait "$bench"
)
fi

# --- UDP messaging and ping: what each UDPCreate costs beside a thread; datagrams per second turned
# into host events with no loss, 64 and 1400 bytes on loopback, beside a bare receive loop with the same
# receive buffer in the same run, and a burst at the listener's rate; Ping's round trip on loopback beside
# the system's ping.
if want udp; then
  echo "-- UdpBench"
  # Linux caps what a socket may ask for as its receive buffer here.
  echo "net.core.rmem_max = $(cat /proc/sys/net/core/rmem_max 2>/dev/null || echo unknown)"
  (cd "$build" && run ./UdpBench.exe)
fi
if want ping; then
  echo "-- PingBench"
  (cd "$build" && run ./PingBench.exe)
  echo "system ping -c 20 127.0.0.1: $(ping -c 20 127.0.0.1 | tail -n1)"
fi

# --- Side panel and information window: adding lines, moving the progress bar and saving the
# memo through the host, with the windows shown, beside the same work on a bare edit control and a plain
# file write. Under Wine most of a line's time is the edit control's own scroll bar update.
if want desktop; then
  echo "-- DesktopBench"
  (cd "$build" && run ./DesktopBench.exe 300)
fi
