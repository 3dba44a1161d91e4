#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the detector on the bundled sample picture.
# Arguments replace the default input.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" >/dev/null
build_dir="${VELMORA_BUILD_DIR:-$root/build}"
if [ "$#" -eq 0 ]; then
    set -- "$root/assets/pictures/sample.png"
fi
exec "$build_dir/tools/velmora-detect" "$@"
