#!/usr/bin/env bash
# Builds the libFuzzer targets (cmake --preset fuzz: clang, ASan, UBSan) and runs each for
# SECONDS (default 60), at most $VELMORA_FUZZ_JOBS (default 4) at a time. Fails on any crash,
# leak, time-out (over 2 s for one input) or out-of-memory (over 2 GB). Not part of the test
# command: run it by hand or on a schedule. What a run finds lands in build-fuzz/artifacts/;
# keep every such input under tests/data/fuzz-regressions/<target>/ once it is mended.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
jobs="${VELMORA_FUZZ_JOBS:-4}"
build_dir="$root/build-fuzz"

# clang and its fuzzer runtime are needed here only, not by the ordinary build.
packages=(clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        --no-install-recommends "${missing[@]}"
fi
"$root/scripts/install-deps.sh"

cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel "${VELMORA_JOBS:-$(nproc)}"

targets=(fuzz_process_frame fuzz_detector_construction fuzz_designs_file fuzz_calibration_file
         fuzz_command_line)
mkdir -p "$build_dir/logs"
run_target() {
    local target="$1" seeds="$root/fuzz/corpus/${1#fuzz_}"
    local corpus="$build_dir/corpus/${1#fuzz_}" artifacts="$build_dir/artifacts/${1#fuzz_}/"
    mkdir -p "$corpus" "$artifacts"
    # New inputs go to the work corpus; the seeds in the tree stay as they are.
    "$build_dir/fuzz/$target" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048 \
        -malloc_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts" \
        "$corpus" "$seeds" >"$build_dir/logs/$target.log" 2>&1
}

pids=()
names=()
failed=0
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_target "$target" &
    pids+=("$!")
    names+=("$target")
done
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
    log="$build_dir/logs/${names[$i]}.log"
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
    time="$(sed -n 's/^stat::.*//;s/.*Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)"
    per_second=""
    [ -n "$runs" ] && [ -n "$time" ] && [ "$time" -gt 0 ] && per_second=" ($((runs / time))/s)"
    printf '%-28s %-6s %s executions in %s s%s  log: %s\n' "${names[$i]}" "$status" \
        "${runs:-?}" "${time:-?}" "$per_second" "$log"
done
if [ "$failed" -ne 0 ]; then
    echo "fuzz: a target failed; its input is in $build_dir/artifacts/" >&2
    exit 1
fi
