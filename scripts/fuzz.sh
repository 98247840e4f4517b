#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds each tests/fuzz/*_fuzz.cpp natively with libFuzzer and the sanitizers, against
# the portable code, and runs it for SECONDS (default 30). Finds go to build-fuzz/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "fuzz: installing clang and its fuzzing runtime"
  sudo_cmd=(); [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq clang libclang-rt-dev >/dev/null
fi
out="$root/build-fuzz"
mkdir -p "$out"
flags=(-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I"$root")
# The product's portable code, not the tests' own portable folder.
shopt -s nullglob
portable=("$root"/{binding,services,timers,watchers,desktop,network,utilities,component}/portable/*.cpp)
shopt -u nullglob
for target in "$root"/tests/fuzz/*_fuzz.cpp; do
  name=$(basename "$target" .cpp)
  clang++ "${flags[@]}" "$target" "${portable[@]}" -o "$out/$name"
  mkdir -p "$out/$name.corpus" "$out/$name.finds"
  echo "== $name ($seconds s)"
  (cd "$out/$name.finds" && "$out/$name" -max_total_time="$seconds" -print_final_stats=0 "$out/$name.corpus" 2>&1 |
    grep -E 'Done|ERROR|SUMMARY|crash-|leak-' || true)
  if ls "$out/$name.finds"/crash-* "$out/$name.finds"/leak-* >/dev/null 2>&1; then
    echo "fuzz: $name found a fault; inputs are in $out/$name.finds" >&2
    exit 1
  fi
done
echo "fuzz: no faults found"
