#!/usr/bin/env bash
# lint.sh BUILD NATIVE [BASE]: clang-tidy, as the repository's .clang-tidy says, over the add-in's .cpp files
# (binding/ services/ timers/ watchers/ desktop/ network/ utilities/ component/) that differ from BASE (default main), committed or
# not; LINT_ALL=1 takes every one. Windows code is read with BUILD's compile database, for the target
# MinGW compiles it for; Linux code (*/linux/) with BUILD/linux64's; portable code with the native build's.
# Fails on any warning.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)

# One file: lint.sh --one BUILD NATIVE FILE, with the Windows arguments in LINT_WINDOWS_ARGS (a line each).
if [ "${1:-}" = --one ]; then
  build=$2 native=$3 file=$4
  if [[ $file == */portable/* ]]; then
    out=$("$tidy" --quiet -p "$native" "$file" 2>&1) && exit 0
  elif [[ $file == */linux/* ]]; then
    out=$("$tidy" --quiet -p "$build/linux64" "$file" 2>&1) && exit 0
  else
    mapfile -t args <<<"$LINT_WINDOWS_ARGS"
    out=$("$tidy" --quiet -p "$build" "${args[@]}" "$file" 2>&1) && exit 0
  fi
  printf '== %s\n%s\n' "$file" "$out"
  exit 1
fi

build=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
base=${3:-main}
cd "$root"
folders=(binding services timers watchers desktop network utilities component)
if [ "${LINT_ALL:-0}" = 1 ]; then
  mapfile -t files < <(git ls-files -- "${folders[@]}" | grep '\.cpp$')
else
  # From where this branch left BASE, so that what BASE gained since is not taken for a change here.
  from=$(git merge-base "$base" HEAD 2>/dev/null || git rev-parse HEAD)
  # A changed header brings in the .cpp file of its unit.
  mapfile -t files < <({
    git diff --name-only --diff-filter=d "$from" -- "${folders[@]}"
    git ls-files --others --exclude-standard -- "${folders[@]}"
  } | sed 's/\.h$/.cpp/' | sort -u | while read -r f; do [[ $f == *.cpp && -f $f ]] && echo "$f"; done || true)
fi
if [ "${#files[@]}" -eq 0 ]; then
  echo "lint: no changed .cpp files"
  exit 0
fi

# clang finds no libstdc++ of Debian's MinGW by itself: it gets the compiler's own C++ and C header folders
# (its builtin headers stay clang's).
cxx=$(python3 -c 'import json, shlex, sys
entry = json.load(open(sys.argv[1]))[0]
print(entry["arguments"][0] if "arguments" in entry else shlex.split(entry["command"])[0])' "$build/compile_commands.json")
triple=$("$cxx" -dumpmachine)
args=(--extra-arg=--target="$triple" --extra-arg=-nostdlibinc)
while read -r dir; do
  dir=$(realpath -m "$dir")
  case "$dir" in
    */c++*) args+=(--extra-arg=-isystem"$dir") ;;
    */"$triple"/include) args+=(--extra-arg=-idirafter"$dir") ;;
  esac
done < <("$cxx" -E -x c++ -v - </dev/null 2>&1 |
  sed -n '/^#include <...> search starts here:/,/^End of search list./s/^ //p')
LINT_WINDOWS_ARGS=$(printf '%s\n' "${args[@]}")
export LINT_WINDOWS_ARGS

echo "lint: ${#files[@]} file(s) against ${from:-every file}"
if printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -I{} "$0" --one "$build" "$native" {}; then
  echo "lint: clean"
else
  echo "lint: clang-tidy found faults" >&2
  exit 1
fi
