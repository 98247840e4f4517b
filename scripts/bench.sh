#!/usr/bin/env bash
# bench.sh BUILD_DIR [PART...]: runs every benchmark, or only the parts named (ldap, utilities, watchers,
# udp, ping, desktop, lifetime); each prints its figures beside a reference measured in the same run.
# Called by `make bench` inside the Wine environment (scripts/with-wine.sh) for a Windows build folder,
# and natively for the Linux build folder (build/linux64), which runs the parts that have a Linux program.
set -uo pipefail
build=$1
shift
parts=" $* "
here=$(cd "$(dirname "$0")" && pwd)
run() { "$here/wine-run.sh" "$@"; }
want() { [ "$parts" = "  " ] || [[ $parts == *" $1 "* ]]; }

# ===== The Linux build: natively, without Wine =====
if [ -e "$build/libV8Uzi.so" ]; then
echo "== V8Uzi Linux benchmarks ($(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores)"

# --- Linux, directory watchers: 100,000 new files from 8 writing processes on tmpfs, through the host,
# beside inotifywait -m -r asked for the same events, alternately, five rounds and their medians.
if want watchers; then
echo "-- WatcherBench (Linux)"
echo "fs.inotify.max_queued_events = $(cat /proc/sys/fs/inotify/max_queued_events 2>/dev/null || echo unknown)"
(cd "$build" && ./WatcherBench 100000 8 5)
fi

# --- Linux, file checksums: FileCRC32 beside the same cached 512 MiB file only read into a buffer (the
# floor) and zlib's crc32, and beside the read with each way of the register update the processor has;
# FileMD5 beside openssl and md5sum on the same file. Medians of the rounds (ChecksumBench alternates each
# figure with its references).
if want utilities; then
echo "-- ChecksumBench (Linux)"
(
  set -e
  work=$(mktemp -d /tmp/v8uzi-bench-checksums.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  out="$work/out.txt"
  (cd "$build" && ./ChecksumBench "$work") | tee "$out"
  median() {  # the median wall time of five runs, in seconds
    local t0 times=()
    for _ in 1 2 3 4 5; do
      t0=$EPOCHREALTIME
      "$@" >/dev/null 2>&1
      times+=("$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')")
    done
    printf '%s\n' "${times[@]}" | sort -g | sed -n 3p
  }
  ours=$(awk '/^FileMD5:/ { print $3 }' "$out")
  ssl=$(median openssl dgst -md5 "$work/big.bin")
  md5=$(median md5sum "$work/big.bin")
  awk -v o="$ours" -v s="$ssl" -v m="$md5" 'BEGIN {
    printf "openssl dgst -md5:           median %7.4f s  (FileMD5 takes %.2f x openssl'"'"'s time)\n", s, o / s
    printf "md5sum:                      median %7.4f s  (FileMD5 takes %.2f x md5sum'"'"'s time)\n", m, o / m }'
)
fi

# --- Linux: the text-file methods natively. ReadTextFile beside a plain read() and a simple UTF-8 to
# UTF-16 loop at 1, 50 and 200 MiB; CompareTextFiles beside sort -f twice plus comm under the Russian
# locale at 1M and 4M lines of Latin and of Cyrillic words, and how its time grows from 1M to 4M lines
# beside n^1.1. Each figure of ours comes from a process of its own, so that its peak memory is its own.
if want utilities && [ -x "$build/TextFilesBench" ]; then
echo "-- TextFilesBench (Linux)"
(
  set -e
  # The Russian locale for the comparisons only: under it the shell's clock writes a decimal comma.
  export LC_ALL=C
  ru() { LC_ALL=ru_RU.UTF-8 "$@"; }
  work=$(mktemp -d /tmp/v8uzi-bench-text.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  tb() { "$build/TextFilesBench" "$@"; }
  tb make-texts "$work"
  for t in text-1m text-50m text-200m text-200m-lf; do
    echo "- $t.txt ($(stat -c %s "$work/$t.txt") bytes)"
    tb read "$work/$t.txt"
    tb read-reference "$work/$t.txt"
  done
  # sort -f of each file and comm of the two sorted ones: the best total of three runs, and the largest
  # maximum resident set of the three processes.
  sortcomm() {
    local bt=999999 rss=0 r t0 t
    for _ in 1 2 3; do
      t0=$EPOCHREALTIME
      ru /usr/bin/time -f %M -o "$work/rss-a" sort -f "$1" -o "$work/sorted-a"
      ru /usr/bin/time -f %M -o "$work/rss-b" sort -f "$2" -o "$work/sorted-b"
      ru /usr/bin/time -f %M -o "$work/rss-c" comm -3 --nocheck-order "$work/sorted-a" "$work/sorted-b" >/dev/null
      t=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
      bt=$(awk -v a="$bt" -v c="$t" 'BEGIN { print (c < a) ? c : a }')
      for r in $(cat "$work"/rss-?); do [ "$r" -gt "$rss" ] && rss=$r; done
    done
    awk -v t="$bt" -v k="$rss" 'BEGIN { printf "sort -f x2 + comm: %.3f s (best of 3), max RSS %.1f MiB\n", t, k / 1024 }'
  }
  for alphabet in ascii cyrillic; do
    for n in 1m 4m; do
      stem="lines-$alphabet-$n"
      echo "- $stem ($(wc -l <"$work/$stem-a.txt") and $(wc -l <"$work/$stem-b.txt") lines, $(( $(stat -c %s "$work/$stem-a.txt") + $(stat -c %s "$work/$stem-b.txt") )) bytes)"
      ru "$build/TextFilesBench" compare "$work/$stem-a.txt" "$work/$stem-b.txt" | tee "$work/ours-$n"
      sortcomm "$work/$stem-a.txt" "$work/$stem-b.txt" | tee "$work/theirs-$n"
      ours=$(awk '/^CompareTextFiles:/ { print $2 }' "$work/ours-$n")
      theirs=$(awk '/^sort -f/ { print $6 }' "$work/theirs-$n")
      echo "CompareTextFiles takes $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }') x the time of sort -f x2 + comm"
    done
    t1=$(awk '/^CompareTextFiles:/ { print $2 }' "$work/ours-1m")
    t4=$(awk '/^CompareTextFiles:/ { print $2 }' "$work/ours-4m")
    awk -v a="$t1" -v b="$t4" 'BEGIN { printf "growth 1M to 4M lines (%s): %.2f x the time, n^%.2f (n^1.1 would be %.2f x)\n", "'$alphabet'", b / a, log(b / a) / log(4), exp(1.1 * log(4)) }'
  done
)
fi

# --- Linux, UDP listener at line rate: a native sendmmsg flood (both receivers in turns of 200 ms, eleven
# runs, a process each, and as many control runs of two bare loops) and a 400k/s pace (five rounds) into
# host events, beside a bare recvmmsg loop with the same receive buffer, at 64 and 1400 bytes, and their
# medians. On loopback in a network namespace of its own where one may be made, so that no other
# program's datagrams share the run.
if want udp; then
echo "-- UdpBench (Linux)"
echo "net.core.rmem_max = $(cat /proc/sys/net/core/rmem_max 2>/dev/null || echo unknown)"
if unshare --net true 2>/dev/null; then
  (cd "$build" && unshare --net sh -c 'ip link set lo up && ./UdpBench')
else
  (cd "$build" && ./UdpBench)
fi
fi

# --- Linux, the library loaded and unloaded 600 times, the file methods used in each cycle: what a cycle
# leaves in the heap and the resident set, beside a library with the same exports that keeps nothing.
if want lifetime; then
echo "-- LifetimeBench (Linux)"
(cd "$build" && ./LifetimeBench)
fi

exit 0
fi

# ===== The Windows builds, under Wine =====
is_linux() { false; }
echo "== V8Uzi benchmarks ($(date -u +%Y-%m-%dT%H:%MZ), $(nproc) cores)"

# --- Directory queries (LDAP): the add-in beside ldapsearch, against a private slapd with 5000 computers.
if want ldap && ! is_linux; then
echo "-- LdapBench"
"$here/with-slapd.sh" "$build" --bulk 5000 "$here/slapd-bench.sh" "$build" 50
fi

# --- File and data utilities, each figure beside its reference on the same cached files: FileCRC32 beside
# zlib's crc32 (same process), FileMD5 beside md5sum and openssl on a 512 MiB file; ReadTextFile beside a
# plain read with MultiByteToWideChar (and iconv) at 1, 50 and 200 MiB; CompareTextFiles beside sort -f
# twice plus comm under the Russian locale, at 10k, 100k and 1M lines of Latin and of Cyrillic words.
# Each figure of ours comes from a process of its own, so that its peak memory is its own.
if want utilities && ! is_linux; then
echo "-- UtilitiesBench"
(
  set -e
  export LC_ALL=C
  work=$(mktemp -d /tmp/v8uzi-bench-utilities.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  win="Z:${work//\//\\}"
  bench() { (cd "$build" && run ./UtilitiesBench.exe "$@"); }
  out="$work/out.txt"
  bench checksums "$win" | tee "$out"
  best() {  # the best wall time of three runs, in seconds
    local b=999999 t
    for _ in 1 2 3; do
      t=$( { TIMEFORMAT=%R; time "$@" >/dev/null 2>&1; } 2>&1 )
      b=$(awk -v a="$b" -v c="$t" 'BEGIN { print (c < a) ? c : a }')
    done
    echo "$b"
  }
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
  ours=$(awk '/^FileMD5:/ { print $2 }' "$out")
  md5=$(best md5sum "$work/big.bin")
  ssl=$(best openssl dgst -md5 "$work/big.bin")
  echo "md5sum:           $md5 s  (FileMD5 takes $(ratio "$ours" "$md5") x md5sum's time)"
  echo "openssl dgst -md5: $ssl s  (FileMD5 takes $(ratio "$ours" "$ssl") x openssl's time)"

  bench make-texts "$win"
  for t in text-1m text-50m text-200m text-200m-lf; do
    echo "- $t.txt ($(stat -c %s "$work/$t.txt") bytes)"
    bench read "$win\\$t.txt"
    bench read-reference "$win\\$t.txt"
    echo "iconv cp1251 to UTF-16: $(best iconv -f CP1251 -t UTF-16LE "$work/$t.txt") s"
  done

  # sort -f of each file and comm of the two sorted ones: the best total of three runs, and the largest
  # maximum resident set of the three processes.
  # sort -f of each file and comm of the two sorted ones under the Russian locale, on the same lines in the
  # locale's encoding (UTF-8; sort crawls over Windows-1251 bytes, which are not valid UTF-8 there): the
  # best total of three runs, and the largest maximum resident set of the three processes.
  sortcomm() {
    local bt=999999 rss=0 r t0 t a="$work/utf8-a" b="$work/utf8-b"
    iconv -f CP1251 -t UTF-8 "$1" >"$a"
    iconv -f CP1251 -t UTF-8 "$2" >"$b"
    for _ in 1 2 3; do
      t0=$EPOCHREALTIME
      LC_ALL=ru_RU.UTF-8 /usr/bin/time -f %M -o "$work/rss-a" sort -f "$a" -o "$work/sorted-a"
      LC_ALL=ru_RU.UTF-8 /usr/bin/time -f %M -o "$work/rss-b" sort -f "$b" -o "$work/sorted-b"
      LC_ALL=ru_RU.UTF-8 /usr/bin/time -f %M -o "$work/rss-c" \
        comm -3 --nocheck-order "$work/sorted-a" "$work/sorted-b" >/dev/null
      t=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
      bt=$(awk -v a="$bt" -v c="$t" 'BEGIN { print (c < a) ? c : a }')
      for r in $(cat "$work"/rss-?); do [ "$r" -gt "$rss" ] && rss=$r; done
    done
    awk -v t="$bt" -v k="$rss" 'BEGIN { printf "sort -f x2 + comm: %.3f s (best of 3), max RSS %.1f MiB\n", t, k / 1024 }'
  }
  for alphabet in ascii cyrillic; do
    for n in 10k 100k 1m; do
      stem="lines-$alphabet-$n"
      echo "- $stem ($(wc -l <"$work/$stem-a.txt") and $(wc -l <"$work/$stem-b.txt") lines)"
      bench compare "$win\\$stem-a.txt" "$win\\$stem-b.txt"
      sortcomm "$work/$stem-a.txt" "$work/$stem-b.txt"
    done
  done
)
fi

# --- Directory watchers: a burst of 10,000 files created, modified and deleted under a watched tree,
# through the host and with the watcher alone (64 KiB buffer, and 2048 bytes for comparison); then the
# same burst made by a native process, which Wine's file operations cannot match in speed, while both
# buffer sizes watch the tree.
if want watchers && ! is_linux; then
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
if want udp && ! is_linux; then
  echo "-- UdpBench"
  # Linux caps what a socket may ask for as its receive buffer here.
  echo "net.core.rmem_max = $(cat /proc/sys/net/core/rmem_max 2>/dev/null || echo unknown)"
  (cd "$build" && run ./UdpBench.exe)
fi
if want ping && ! is_linux; then
  echo "-- PingBench"
  (cd "$build" && run ./PingBench.exe)
  echo "system ping -c 20 127.0.0.1: $(ping -c 20 127.0.0.1 | tail -n1)"
fi

# --- Side panel and information window: adding lines, moving the progress bar and saving the
# memo through the host, with the windows shown, beside the same work on a bare edit control and a plain
# file write. Under Wine most of a line's time is the edit control's own scroll bar update.
if want desktop && ! is_linux; then
  echo "-- DesktopBench"
  (cd "$build" && run ./DesktopBench.exe 300)
fi
