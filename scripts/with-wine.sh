#!/usr/bin/env bash
# with-wine.sh BUILD_DIR COMMAND...: runs COMMAND with the build's Wine prefix (made on first use),
# Russian regional settings (ANSI code page 1251), a private virtual display and the prefix's Wine
# session started beforehand. Afterwards it stops the display and the session, both started here.
set -euo pipefail
build=$(cd "$1" && pwd); shift
export WINEPREFIX="$build/wineprefix" WINEARCH=win64 WINEDEBUG=-all LC_ALL=ru_RU.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="

displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
  exec 4>&-  # the interpreter that keeps the desktop reads its end of input
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -f "$displayfile"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
[ -s "$displayfile" ] || { echo "with-wine: the virtual display did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$displayfile")"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "with-wine: creating the Wine prefix in $WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
# There is no window manager on the virtual display: unmanaged windows keep Wine from waiting two
# seconds for one each time a window is hidden.
if [ ! -f "$WINEPREFIX/.v8uzi-unmanaged" ]; then
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.v8uzi-unmanaged"
fi
# A program that crashes ends at once, with its backtrace on its error output, rather than waiting for
# someone to close the crash dialog on the virtual display.
if [ ! -f "$WINEPREFIX/.v8uzi-no-crash-dialog" ]; then
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.v8uzi-no-crash-dialog"
fi
# Wine's own fonts (Tahoma, MS Sans Serif, the Marlett glyphs of caption buttons) come with Debian's
# fonts-wine, which Wine does not look up by itself: the prefix gets copies.
if [ -d /usr/share/wine/fonts ]; then
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
fi
# The session starts here, detached from every output: the program that starts the server, the services
# or the desktop's window hands them its own output, which then stays open until the whole session ends,
# and CTest would wait for that before it counts the program as done. The server stays until the clean-up
# above; wineboot starts the services; rundll32 (asked for an entry that does not exist) the desktop's
# window. Wine closes the desktop a second after its last program has gone, and the next program to come
# would start it again with its own output: a command interpreter that waits on a pipe held here stays
# on the desktop for the whole session.
wineserver -p >/dev/null 2>&1 </dev/null || true
wine wineboot >/dev/null 2>&1 </dev/null || true
anchor="$(mktemp -u)"
mkfifo "$anchor"
wine cmd.exe /c pause <"$anchor" >/dev/null 2>&1 &
exec 4>"$anchor"
rm -f "$anchor"
wine rundll32.exe user32.dll,V8UziNoSuchEntry >/dev/null 2>&1 </dev/null || true
"$@" 4>&-
