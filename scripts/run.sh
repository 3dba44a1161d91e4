#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the application, velmora, on its menu.
# Arguments go to velmora (see `velmora --help`). Without a display (no DISPLAY or WAYLAND_DISPLAY),
# it renders offscreen instead: the still-image screen, written to build/velmora-screenshot.png.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" >/dev/null
build_dir="${VELMORA_BUILD_DIR:-$root/build}"
app="$build_dir/app/velmora"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "$#" -eq 0 ]; then
    echo "run.sh: no display found; rendering the still-image screen offscreen instead." >&2
    "$app" --headless --screen Texture2DVelmoraSample --frames 3 \
        --screenshot "$build_dir/velmora-screenshot.png"
    echo "run.sh: wrote $build_dir/velmora-screenshot.png" >&2
    exit 0
fi
exec "$app" "$@"
