"""Detectors in threads give the answers one detector gives alone."""

import threading

import cv2
import pytest

import velmora

PHOTOS = [
    ("assets/pictures/sample.png", None),
    ("tests/data/photos/duckietown-dt-apriltags/test_image.png",
     "python/tests/data/duckietown-tags.json"),
    ("tests/data/photos/opencv-contrib-aruco-tutorial/singlemarkersoriginal.jpg",
     "python/tests/data/aruco-tutorial-markers.json"),
]


def summary(markers):
    return [(m.id, m.design, m.subpixel_corners.tobytes(), m.transformation.tobytes())
            for m in markers]


@pytest.fixture(scope="module")
def work(source_dir):
    """(detector arguments, frame, answer of a detector working alone) per photo."""
    cases = []
    for picture, designs in PHOTOS:
        designs = source_dir / designs if designs else None
        frame = cv2.imread(str(source_dir / picture))
        alone = summary(velmora.Detector(designs, robust=True).detect(frame))
        assert alone
        cases.append((designs, frame, alone))
    return cases


def run_threads(count, body):
    errors = []

    def guarded(i):
        try:
            body(i)
        except Exception as e:  # reported below, in the test's thread
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors


def test_two_detectors_in_two_threads(work):
    results = {0: [], 1: []}

    def body(i):
        for designs, frame, _ in work:
            detector = velmora.Detector(designs, robust=True)
            for _ in range(4):
                results[i].append(summary(detector.detect(frame)))

    run_threads(2, body)
    expected = [alone for _, _, alone in work for _ in range(4)]
    assert results[0] == expected
    assert results[1] == expected


def test_one_detector_shared_by_threads(source_dir, work):
    # Calls on one detector are taken in turn, so each thread gets its own frame's markers,
    # though the frames differ in size and the default camera model with them.
    detector = velmora.Detector(source_dir / PHOTOS[2][1], robust=True)
    frames = [frame for _, frame, _ in work] + [cv2.resize(work[0][1], (320, 180))]
    expected = [summary(detector.detect(frame)) for frame in frames]
    assert expected[2] and not expected[0]
    results = {}

    def body(i):
        results[i] = [summary(detector.detect(frames[i % len(frames)])) for _ in range(4)]

    run_threads(8, body)
    for i, answers in results.items():
        assert answers == [expected[i % len(frames)]] * 4


def test_settings_change_while_another_thread_detects(work):
    designs, frame, alone = work[2]
    detector = velmora.Detector(designs, robust=True)
    results = []

    def body(_):
        for _ in range(20):
            results.append(summary(detector.detect(frame)))

    worker = threading.Thread(target=run_threads, args=(1, body))
    worker.start()
    # Assigned over and over while detect runs: neither waits for ever, and the answers stay.
    for _ in range(200):
        detector.settings = velmora.Settings.robust()
        assert detector.settings.fit_candidate_edges
    worker.join()
    assert results == [alone] * 20
