#!/usr/bin/env bash
# make demo: builds only what the tour runs (the 32-bit add-in and its console host) and the libraries of
# the package, one line a step with the build's own output in a log; then runs the tour and tells where
# the package is and how a configuration takes it.
#
#   demo.sh BUILD_DIR JOBS OS:ARCH:DIR ...   (one library build per package entry; BUILD_DIR's first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1 jobs=$2
shift 2
log=$build/demo-build.log
mkdir -p "$build"
: >"$log"
# The build tool's directory messages say nothing to a reader.
export MAKEFLAGS=--no-print-directory

step() {
  local what=$1
  shift
  printf 'demo: %s\n' "$what"
  if ! "$@" >>"$log" 2>&1; then
    printf 'demo: that step failed; the end of %s:\n' "$log"
    tail -n 40 "$log"
    exit 1
  fi
}

step "building the add-in and the console host for 32-bit Windows ($build)" \
  cmake --build "$build" -j "$jobs" --target v8host
components=()
for entry in "$@"; do
  IFS=: read -r os arch dir <<<"$entry"
  case $os in
    Windows) file=$dir/V8Uzi.dll ;;
    *) file=$dir/libV8Uzi.so ;;
  esac
  if [ "$dir" != "$build" ]; then
    step "building the add-in for $os $arch ($dir)" cmake --build "$dir" -j "$jobs" --target V8Uzi
  fi
  components+=("$os:$arch:$file")
done
step "packing the libraries for a configuration" python3 scripts/package.py "$build" "${components[@]}"
package=$(sed -n 's/^package: //p' "$log" | tail -n 1)

echo "demo: a tour of the add-in through the console host (host/tour.v8s), under Wine:"
./scripts/with-wine.sh "$build" ./scripts/wine-run.sh "$build/v8host.exe" host/tour.v8s
cat <<TEXT
demo: the package for a configuration is $package
demo: in the Designer add a common template "V8Uzi" of the type "External component" (Внешняя компонента),
demo: load that file into it, and attach it as samples/V8Uzi.bsl does (README.ru.md, step by step in Russian).
demo: the build's full output is in $log; make test builds and runs every test.
TEXT
