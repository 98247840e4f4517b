#!/bin/sh
# Runs one Windows program of the build under Wine with the build's own prefix (CTest's emulator).
here=$(cd "$(dirname "$1")" && pwd)
export WINEPREFIX="${WINEPREFIX:-$here/wineprefix}"
export WINEDEBUG=-all LC_ALL=ru_RU.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
