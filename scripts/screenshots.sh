#!/usr/bin/env bash
# screenshots.sh [BUILD_DIR]: shows the side panel and the information window inside the emulated host's
# main window (the console host v8host.exe of the build) on a private virtual display, grabs the display
# with xwd and writes with ImageMagick:
#   docs/screenshot-host-window.png          the host's main window with both windows in it
#   docs/screenshot-side-panel.png           the side panel
#   docs/screenshot-information-window.png   the information window
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ -z "${V8UZI_SCREENSHOTS_INSIDE:-}" ]; then
  [ -f "$build/v8host.exe" ] && [ -f "$build/V8Uzi.dll" ] || { echo "screenshots: build $build first" >&2; exit 1; }
  for tool in xwd convert; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing" >&2; exit 1; }
  done
  V8UZI_SCREENSHOTS_INSIDE=1 exec ./scripts/with-wine.sh "$build" "$root/scripts/screenshots.sh" "$build"
fi

# Inside with-wine.sh: DISPLAY and WINEPREFIX (with Wine's own fonts) are ours.
work=$(mktemp -d)
host_pid=""
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/windows.v8s" <<'EOF'
SetPanel()
AddLineToLeftPanel("Обмен с центральной базой")
AddLineToLeftPanel("Загружено документов: 42")
AddLineToLeftPanel("Выгружено документов: 17")
AddLineToLeftPanel("Проверка остатков...")
ProgressPosition(60)
CreateMessageForm(false)
MessageFormAddLine("Сообщение от пользователя Иванов: документ проведён")
MessageFormAddLine("Обмен с центральной базой завершён")
MessageFormAddLine("Новых сообщений: 2")
LampColor(0)
pump 8000
EOF

./scripts/wine-run.sh "$build/v8host.exe" "$work/windows.v8s" >"$work/host.log" 2>&1 &
host_pid=$!
# The last call of the script is answered once both windows are made; then give them time to paint.
for _ in $(seq 200); do
  grep -q '^LampColor' "$work/host.log" 2>/dev/null && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^LampColor' "$work/host.log" || { echo "screenshots: the host did not run the script" >&2; cat "$work/host.log" >&2; exit 1; }
sleep 1.5
xwd -root -silent -display "$DISPLAY" >"$work/display.xwd"
wait "$host_pid" || true
host_pid=""

mkdir -p docs
# The host's main window is 1024 x 768 at the display's corner; the crops follow Wine's frame metrics.
convert "$work/display.xwd" -crop 1024x768+0+0 +repage docs/screenshot-host-window.png
convert "$work/display.xwd" -crop 212x750+1+20 +repage docs/screenshot-side-panel.png
convert "$work/display.xwd" -crop 597x173+415+74 +repage docs/screenshot-information-window.png
echo "screenshots: docs/screenshot-host-window.png docs/screenshot-side-panel.png docs/screenshot-information-window.png"
