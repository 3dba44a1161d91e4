"""The Python binding's cost over the C++ call: velmora.Detector.detect against
MarkerDetector::processFrame (velmora_bench_binding_baseline) on the same 1280 x 720 pictures,
then detectors in threads. It measures and prints; it never judges.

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
BUILT_IN = np.array([[c == "1" for c in row]
                     for row in ["01111", "10001", "01000", "01000", "01000"]])


def pictures(folder):
    """The bundled picture and 40 markers tiled over a 1280 x 720 frame, each also in grey
    (a BGR file whose channels are equal, so that both sides see the same pixels)."""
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
    return [sample, grey, tiled]


def cxx_times(build, paths, robust, repetitions):
    """Fastest milliseconds per processFrame over the repetitions, and markers found, per
    picture."""
    args = [str(build / "bench/python/velmora_bench_binding_baseline"),
            "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
            "--benchmark_min_time=0.5"]
    if robust:
        args.append("--robust")
    report = json.loads(subprocess.run(args + [str(p) for p in paths], check=True,
                                       capture_output=True, text=True).stdout)
    out = {}
    for b in report["benchmarks"]:
        if b["run_type"] == "iteration":
            best = out.get(b["run_name"], (float("inf"), 0))[0]
            out[b["run_name"]] = (min(best, b["real_time"]), int(b["found"]))
    return out


def python_time(detector, frame, order, repetitions):
    """Fastest milliseconds per detect over `repetitions` runs of about half a second each."""
    for _ in range(3):
        found = detector.detect(frame, order=order)
    start = time.perf_counter()
    detector.detect(frame, order=order)
    calls = max(3, int(0.5 / max(time.perf_counter() - start, 1e-6)))
    runs = []
    for _ in range(repetitions):
        start = time.perf_counter()
        for _ in range(calls):
            detector.detect(frame, order=order)
        runs.append((time.perf_counter() - start) / calls * 1000)
    return min(runs), len(found)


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

    with tempfile.TemporaryDirectory() as folder:
        paths = pictures(pathlib.Path(folder))
        cxx = cxx_times(args.build, paths, args.robust, args.repetitions)
        frames = {p: cv2.imread(str(p)) for p in paths}

    mode = "robust" if args.robust else "classic"
    print(f"{mode} settings, fastest of {args.repetitions} runs, OpenCV's default threads")
    print("| picture | markers | C++ processFrame ms | frame layout | Python detect ms | overhead ms |")
    print("|---|---|---|---|---|---|")
    for path, bgr in frames.items():
        cxx_ms, cxx_found = cxx[str(path)]
        layouts = [("BGR (cv2.imread)", bgr, "bgr"),
                   ("RGBA, not copied", cv2.cvtColor(bgr, cv2.COLOR_BGR2RGBA), "rgba")]
        if "grey" in path.name:
            layouts = [("grey (h x w)", cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY), "bgr")]
        for name, frame, order in layouts:
            detector = velmora.Detector(robust=args.robust)
            ms, found = python_time(detector, frame, order, args.repetitions)
            note = "" if found == cxx_found else f" (found {found})"
            print(f"| {path.name} | {cxx_found} | {cxx_ms:.3f} | {name}{note} | {ms:.3f} | "
                  f"{ms - cxx_ms:+.3f} |")

    cv2.setNumThreads(1)  # one thread per detector, so the threads' scaling is the binding's
    sample = frames[paths[0]]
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
