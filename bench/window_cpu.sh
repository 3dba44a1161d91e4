#!/usr/bin/env bash
# CPU time the windowed application uses per second of wall time, on a private Xvfb server.
# Usage: window_cpu.sh APP SECONDS [APP ARGUMENTS...]. Prints "cpu_per_wall <ratio>" (1.0 = one
# core busy all the time), read from /proc/<pid>/stat (utime + stime, its threads included) over
# SECONDS of a run that first had two seconds to start.
set -euo pipefail
if [ -z "${WINDOW_CPU_INNER:-}" ]; then
    command -v xvfb-run >/dev/null || { echo "window_cpu: xvfb-run is not installed"; exit 77; }
    WINDOW_CPU_INNER=1 exec xvfb-run -a -s "-screen 0 1400x900x24 -nolisten tcp" "$0" "$@"
fi
app=$1 seconds=$2
shift 2
"$app" "$@" >/dev/null 2>&1 &
app_pid=$!
trap 'kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null' EXIT
sleep 2
ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(date +%s.%N) c0=$(ticks)
sleep "$seconds"
t1=$(date +%s.%N) c1=$(ticks)
awk -v c="$((c1 - c0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" \
    'BEGIN { printf "cpu_per_wall %.3f\n", c / hz / (t1 - t0) }'
