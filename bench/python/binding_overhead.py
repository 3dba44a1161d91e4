"""The Python binding's cost over the C++ call: velmora.Detector.detect against
MarkerDetector::processFrame (velmora_bench_binding_baseline) on the same 1280 x 720 pictures,
then detectors in threads; OpenCV runs on one thread throughout. It measures and prints; it
never judges.

    PYTHONPATH=build/python /usr/bin/python3 bench/python/binding_overhead.py [--build build]
        [--robust] [--repetitions 5]
"""

import argparse
import json
import pathlib
import subprocess
import sys
import tempfile
import threading
import time

import cv2
import numpy as np

import velmora

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILT_IN = velmora.built_in_design()


def pictures(folder):
    """The bundled picture (also in grey: a BGR file whose channels are equal, so that both
    sides see the same pixels), 40 markers tiled over a 1280 x 720 frame, and a blank 16 x 16
    frame."""
    many = np.full((720, 1280), 200, np.uint8)
    marker = velmora.draw_marker(BUILT_IN, 14)  # 126 px with its quiet zone
    for row in range(5):
        for col in range(8):
            top, left = 12 + row * 142, 22 + col * 156
            many[top:top + 126, left:left + 126] = np.rot90(marker, k=row + col)
    tiled = folder / "forty-markers.png"
    cv2.imwrite(str(tiled), cv2.cvtColor(many, cv2.COLOR_GRAY2BGR))
    sample = ROOT / "assets/pictures/sample.png"
    grey = folder / "sample-grey.png"
    cv2.imwrite(str(grey), cv2.cvtColor(cv2.cvtColor(cv2.imread(str(sample)), cv2.COLOR_BGR2GRAY),
                                        cv2.COLOR_GRAY2BGR))
    # A call with nothing to find: the fixed cost of a call shows without the detector's noise.
    blank = folder / "blank-16x16.png"
    cv2.imwrite(str(blank), np.full((16, 16, 3), 255, np.uint8))
    return [sample, grey, tiled, blank]


def cxx_run(build, paths, robust):
    """Milliseconds per processFrame, and markers found, per picture: one run of the baseline."""
    args = [str(build / "bench/python/velmora_bench_binding_baseline"),
            "--benchmark_format=json", "--benchmark_min_time=0.3"]
    if robust:
        args.append("--robust")
    report = json.loads(subprocess.run(args + [str(p) for p in paths], check=True,
                                       capture_output=True, text=True).stdout)
    return {b["run_name"]: (b["real_time"], int(b["found"])) for b in report["benchmarks"]}


def python_run(detector, frame, order):
    """Milliseconds per detect over about 0.3 s of calls, and markers found."""
    found = detector.detect(frame, order=order)
    start = time.perf_counter()
    detector.detect(frame, order=order)
    calls = max(3, int(0.3 / max(time.perf_counter() - start, 1e-6)))
    start = time.perf_counter()
    for _ in range(calls):
        detector.detect(frame, order=order)
    return (time.perf_counter() - start) / calls * 1000, len(found)


def layouts(path, bgr):
    if "grey" in path.name:
        return [("grey (h x w)", cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY), "bgr")]
    return [("BGR (cv2.imread)", bgr, "bgr"),
            ("RGBA, not copied", cv2.cvtColor(bgr, cv2.COLOR_BGR2RGBA), "rgba")]


def compare(build, paths, robust, repetitions):
    """Fastest C++ and Python times per (picture, layout). The two sides take turns, run by
    run, so that a change of load on a shared machine falls on both."""
    frames = {p: cv2.imread(str(p)) for p in paths}
    detectors = {}
    best = {}
    for _ in range(repetitions):
        cxx = cxx_run(build, paths, robust)
        for path, bgr in frames.items():
            cxx_ms, cxx_found = cxx[str(path)]
            for name, frame, order in layouts(path, bgr):
                detector = detectors.setdefault((path, name), velmora.Detector(robust=robust))
                ms, found = python_run(detector, frame, order)
                key = (path, name)
                old = best.get(key, (float("inf"), 0, float("inf"), 0))
                best[key] = (min(old[0], cxx_ms), cxx_found, min(old[2], ms), found)
    return best


def threaded_rate(frame, robust, threads, seconds=1.0, runs=3):
    """Frames per second of `threads` threads, each with a detector of its own (best of
    `runs`)."""
    return max(threaded_run(frame, robust, threads, seconds) for _ in range(runs))


def threaded_run(frame, robust, threads, seconds):
    detectors = [velmora.Detector(robust=robust) for _ in range(threads)]
    counts = [0] * threads
    stop = time.perf_counter() + seconds

    def body(i):
        while time.perf_counter() < stop:
            detectors[i].detect(frame)
            counts[i] += 1

    workers = [threading.Thread(target=body, args=(i,)) for i in range(threads)]
    begin = time.perf_counter()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return sum(counts) / (time.perf_counter() - begin)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=pathlib.Path, default=ROOT / "build")
    parser.add_argument("--robust", action="store_true")
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()

    cv2.setNumThreads(1)  # the same OpenCV as the module's; the baseline does the same
    with tempfile.TemporaryDirectory() as folder:
        paths = pictures(pathlib.Path(folder))
        best = compare(args.build, paths, args.robust, args.repetitions)
        sample = cv2.imread(str(paths[0]))

    mode = "robust" if args.robust else "classic"
    print(f"{mode} settings, fastest of {args.repetitions} runs each, OpenCV on one thread")
    print("| picture | markers | C++ processFrame ms | frame layout | Python detect ms | overhead ms |")
    print("|---|---|---|---|---|---|")
    for (path, name), (cxx_ms, cxx_found, ms, found) in best.items():
        note = "" if found == cxx_found else f" (found {found})"
        print(f"| {path.name} | {cxx_found} | {cxx_ms:.4f} | {name}{note} | {ms:.4f} | "
              f"{ms - cxx_ms:+.4f} |")

    print("\nThreads, each with its own detector, BGR sample picture, OpenCV on one thread")
    print("| threads | frames / s | speed-up |")
    print("|---|---|---|")
    single = None
    for threads in (1, 2, 4):
        rate = threaded_rate(sample, args.robust, threads)
        single = single or rate
        print(f"| {threads} | {rate:.0f} | {rate / single:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
