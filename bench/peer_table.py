#!/usr/bin/env python3
"""The peer comparison table from velmora_bench_detection's JSON output.

    build/bench/velmora_bench_detection --benchmark_filter='BM_(Velmora|VelmoraRobust|Aruco|AprilTag)/' \
        --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
        --benchmark_format=json --benchmark_out=peers.json
    bench/peer_table.py peers.json

Medians of the repetitions, ms per frame; ratios are ours over the faster peer on one thread (aruco's
detectMarkers with estimatePoseSingleMarkers, AprilTag 3 at decimate 2 with estimate_tag_pose).
"""
import json
import re
import sys


def medians(path):
    with open(path) as f:
        data = json.load(f)
    times = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "aggregate" or b.get("aggregate_name") != "median":
            continue
        m = re.match(r"BM_(\w+)/w:(\d+)/h:(\d+)/markers:(\d+)/threads:(\d+)", b["run_name"])
        if not m:
            continue
        unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        key = (m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4)), int(m.group(5)))
        times[key] = b["real_time"] * unit
    return times


def main():
    t = medians(sys.argv[1])
    sets = sorted({k[1:4] for k in t}, key=lambda s: (s[0] * s[1], s[2]))
    print("| frame set | classic 1 thread | classic threads | speed-up | robust 1 thread | aruco | AprilTag "
          "| classic / faster peer | robust / faster peer |")
    print("|---|---|---|---|---|---|---|---|---|")
    for w, h, n in sets:
        get = lambda name, threads: t.get((name, w, h, n, threads))
        one, many, robust = get("Velmora", 1), get("Velmora", 0), get("VelmoraRobust", 1)
        aruco, april = get("Aruco", 1), get("AprilTag", 1)
        if None in (one, aruco, april):
            continue
        peer = min(aruco, april)
        cell = lambda v: "-" if v is None else f"{v:.2f}"
        ratio = lambda v: "-" if v is None else f"{v / peer:.2f}"
        speed = "-" if many is None else f"{one / many:.2f}x"
        print(f"| {w} x {h}, {n} | {cell(one)} | {cell(many)} | {speed} | {cell(robust)} | {cell(aruco)} "
              f"| {cell(april)} | {ratio(one)} | {ratio(robust)} |")


if __name__ == "__main__":
    main()
