#!/usr/bin/env bash
# Starts the application in a real window on a private Xvfb server, clicks at (X, Y) of the
# window with xdotool and waits until the application's log shows the line EXPECTED.
# Usage: window_click.sh APP WIDTH HEIGHT X Y EXPECTED. Exit 0: seen; 77: Xvfb or xdotool missing.
set -uo pipefail
app=$1 width=$2 height=$3 x=$4 y=$5 expected=$6
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "window_click: $tool is not installed"; exit 77; }
done
tmp=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 "$((width + 64))x$((height + 64))x24" -nolisten tcp \
    3>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "window_click: Xvfb did not start"; cat "$tmp/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"

"$app" --size "${width}x${height}" >"$tmp/app.log" 2>&1 &
pids+=($!)
window=$(timeout 20 xdotool search --sync --name "Velmora AR" | head -n1)
[ -n "$window" ] || { echo "window_click: no window appeared"; cat "$tmp/app.log"; exit 1; }
# Click until the line shows (a slow machine may not have drawn the menu at the first click);
# once the screen has changed, a click at that place hits no button.
for _ in $(seq 20); do
    xdotool mousemove --window "$window" "$x" "$y"
    sleep 0.2
    xdotool click --window "$window" 1
    for _ in $(seq 10); do
        grep -q -- "$expected" "$tmp/app.log" && { echo "window_click: saw '$expected'"; exit 0; }
        sleep 0.1
    done
done
echo "window_click: '$expected' not logged after the click at ($x, $y)"
cat "$tmp/app.log"
exit 1
