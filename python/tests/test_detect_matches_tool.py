"""velmora.Detector finds what velmora-detect finds: the same ids, corners and poses."""

import json
import subprocess

import cv2
import numpy as np
import pytest

import velmora

ARUCO_PHOTO = "tests/data/photos/opencv-contrib-aruco-tutorial/singlemarkersoriginal.jpg"
DUCKIE_PHOTO = "tests/data/photos/duckietown-dt-apriltags/test_image.png"
SAMPLE = "assets/pictures/sample.png"

# (picture, designs: a file relative to the source tree, a family name or None, Detector keywords;
# each keyword has a velmora-detect option of the same name)
CASES = [
    (SAMPLE, None, {}),
    (SAMPLE, None, {"robust": True, "marker_length": 0.05}),
    (ARUCO_PHOTO, "aruco:DICT_6X6_250", {"robust": True}),
    (ARUCO_PHOTO, "aruco:DICT_6X6_250", {"max_correction_bits": 2}),
    (DUCKIE_PHOTO, "apriltag:tag36h11", {"robust": True, "max_correction_bits": 1}),
    (DUCKIE_PHOTO, "python/tests/data/duckietown-tags.json", {"robust": True}),
    (ARUCO_PHOTO, "python/tests/data/aruco-tutorial-markers.json", {"robust": True}),
    (ARUCO_PHOTO, "python/tests/data/aruco-tutorial-markers.json", {}),
]


def designs_arguments(source_dir, designs):
    """velmora-detect's options and Detector's keywords for `designs`."""
    if designs is None:
        return [], {}
    if ":" in designs:
        return ["--family", designs], {"family": designs}
    return ["--designs", str(source_dir / designs)], {"designs": source_dir / designs}


def tool_markers(detect_exe, source_dir, picture, designs, keywords):
    args = [str(detect_exe)] + designs_arguments(source_dir, designs)[0]
    for name, value in keywords.items():
        option = "--" + name.replace("_", "-")
        args += [option] if value is True else [option, str(value)]
    args.append(str(source_dir / picture))
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return json.loads(out)["markers"]


@pytest.mark.parametrize("picture,designs,keywords", CASES)
def test_same_markers_as_the_tool(detect_exe, source_dir, picture, designs, keywords):
    expected = tool_markers(detect_exe, source_dir, picture, designs, keywords)
    assert expected, "the fixture should show markers"
    detector = velmora.Detector(**designs_arguments(source_dir, designs)[1], **keywords)
    found = detector.detect(cv2.imread(str(source_dir / picture)))

    assert [(m.id, m.design, m.corrected_bits) for m in found] == [
        (m["id"], m["design"], m["correctedBits"]) for m in expected]
    for marker, reference in zip(found, expected):
        assert marker.corners.dtype == np.int32 and marker.corners.shape == (4, 2)
        np.testing.assert_array_equal(marker.corners, reference["corners"])
        assert marker.has_pose and reference["hasPose"]
        # Same code path, same floats: the tool prints them so that they read back exactly.
        np.testing.assert_array_equal(
            marker.transformation, np.array(reference["transformation"], dtype=np.float32))
        np.testing.assert_array_equal(marker.rvec, reference["rvec"])
        np.testing.assert_array_equal(marker.tvec, reference["tvec"])


def test_ids_of_the_photo_markers(source_dir):
    # The robust detector finds every marker of the aruco photo, each by its own design even
    # where two designs share an id.
    designs = velmora.read_designs(source_dir / "python/tests/data/aruco-tutorial-markers.json")
    picture = cv2.imread(
        str(source_dir / "tests/data/photos/opencv-contrib-aruco-tutorial/singlemarkersoriginal.jpg"))
    found = velmora.Detector(designs, robust=True).detect(picture)
    assert sorted(m.design for m in found) == list(range(len(designs)))
    for m in found:
        assert m.id == velmora.design_id(designs[m.design])


@pytest.mark.parametrize("family,picture,ids", [
    ("aruco:DICT_6X6_250", "opencv-contrib-aruco-tutorial/singlemarkersoriginal.jpg",
     [23, 40, 62, 98, 124, 203]),
    ("apriltag:tag36h11", "duckietown-dt-apriltags/test_image.png", [60, 82, 318, 328, 387]),
])
def test_family_markers_carry_their_library_ids(source_dir, family, picture, ids):
    frame = cv2.imread(str(source_dir / "tests/data/photos" / picture))
    found = velmora.Detector(family=family, robust=True).detect(frame)
    assert sorted(m.design for m in found) == ids
    designs = velmora.family_designs(family)
    assert all(m.id == velmora.design_id(designs[m.design]) for m in found)


def layouts(bgr):
    """The same picture in every layout detect takes, with the order that describes it."""
    rgb = np.ascontiguousarray(bgr[:, :, ::-1])
    bgra = cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA)
    rgba = cv2.cvtColor(bgr, cv2.COLOR_BGR2RGBA)
    wide = np.zeros((bgr.shape[0], bgr.shape[1] + 7, 4), np.uint8)
    wide[:, 3:-4] = rgba
    readonly = rgba.copy()
    readonly.setflags(write=False)
    return [
        ("bgr", bgr),
        ("rgb", rgb),
        ("rgb", bgr[:, :, ::-1]),  # a reversed-channel view: copied
        ("bgra", bgra),
        ("bgr", bgra),
        ("rgba", rgba),
        ("rgba", wide[:, 3:-4]),  # rows with a gap between them: looked at in place
        ("rgba", np.asfortranarray(rgba)),
        ("rgba", readonly),
    ]


def test_every_layout_gives_the_same_markers(source_dir):
    bgr = cv2.imread(
        str(source_dir / "tests/data/photos/opencv-contrib-aruco-tutorial/singlemarkersoriginal.jpg"))
    detector = velmora.Detector(
        source_dir / "python/tests/data/aruco-tutorial-markers.json", robust=True)
    reference = detector.detect(bgr)
    assert len(reference) == 6
    for order, frame in layouts(bgr):
        found = detector.detect(frame, order=order)
        assert [m.id for m in found] == [m.id for m in reference], order
        for a, b in zip(found, reference):
            np.testing.assert_array_equal(a.subpixel_corners, b.subpixel_corners)
    # The order matters on a colour photo: the wrong one weighs red and blue the other way.
    swapped = detector.detect(bgr, order="rgb")
    assert any(not np.array_equal(a.subpixel_corners, b.subpixel_corners)
               for a, b in zip(swapped, reference)) or len(swapped) != len(reference)


def test_grey_frames(source_dir):
    bgr = cv2.imread(str(source_dir / "assets/pictures/sample.png"))
    grey = cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY)
    detector = velmora.Detector()
    expected = detector.detect(cv2.cvtColor(grey, cv2.COLOR_GRAY2BGR))
    assert len(expected) == 2
    for frame in (grey, grey[:, :, np.newaxis]):
        found = detector.detect(frame)
        assert [m.id for m in found] == [m.id for m in expected]
        for a, b in zip(found, expected):
            np.testing.assert_array_equal(a.corners, b.corners)
