"""Corners in design order and the pose, on a rendered marker at a known place."""

import cv2
import numpy as np
import pytest

import velmora

BUILT_IN = velmora.built_in_design()  # True = black, id 89
F = 640.0
CAMERA = np.array([[F, 0, 320], [0, F, 240], [0, 0, 1]])


def frame_with_marker(quarter_turns_clockwise=0, cell=10):
    """A 640 x 480 frame with the built-in marker centred; its ring is 7 * cell px wide."""
    picture = velmora.draw_marker(BUILT_IN, cell)
    picture = np.rot90(picture, k=-quarter_turns_clockwise)
    frame = np.full((480, 640), 255, np.uint8)
    side = picture.shape[0]
    top, left = 240 - side // 2, 320 - side // 2
    frame[top:top + side, left:left + side] = picture
    return frame


def test_draw_marker_picture():
    picture = velmora.draw_marker(BUILT_IN, 4, quiet_zone_cells=2)
    assert picture.dtype == np.uint8 and picture.shape == (44, 44)
    assert picture[0, 0] == 255 and picture[8, 8] == 0  # quiet zone, ring
    cells = picture[12:32:4, 12:32:4]  # one pixel per data cell
    np.testing.assert_array_equal(cells == 0, BUILT_IN)


@pytest.mark.parametrize("turns,top_left,rows", [
    (0, (285, 205), [(1, 0, 0), (0, 1, 0), (0, 0, 1)]),
    (1, (354, 205), [(0, -1, 0), (1, 0, 0), (0, 0, 1)]),
    (2, (354, 274), [(-1, 0, 0), (0, -1, 0), (0, 0, 1)]),
])
def test_corners_and_pose_follow_the_design(turns, top_left, rows):
    detector = velmora.Detector([BUILT_IN], camera_matrix=CAMERA, marker_length=0.05)
    markers = detector.detect(frame_with_marker(turns))
    assert len(markers) == 1
    m = markers[0]
    assert (m.id, m.design, m.has_pose) == (89, 0, True)
    np.testing.assert_allclose(m.subpixel_corners[0], top_left, atol=1.5)

    np.testing.assert_allclose(m.transformation[:3, :3], rows, atol=0.02)
    # A face-on marker of s px at the image centre is f / s sides away; 0.05 per side.
    np.testing.assert_allclose(m.tvec, [0, 0, F / 70 * 0.05], atol=0.01)
    np.testing.assert_allclose(m.transformation[:3, 3], m.tvec, rtol=1e-6)
    np.testing.assert_array_equal(m.transformation[3], [0, 0, 0, 1])
    rotation, _ = cv2.Rodrigues(m.rvec)
    np.testing.assert_allclose(rotation, m.transformation[:3, :3], atol=1e-5)


def test_marker_length_scales_only_the_translation():
    frame = frame_with_marker()
    unit = velmora.Detector(camera_matrix=CAMERA).detect(frame)[0]
    scaled = velmora.Detector(camera_matrix=CAMERA, marker_length=0.05).detect(frame)[0]
    np.testing.assert_allclose(scaled.tvec, unit.tvec * 0.05, rtol=1e-6)
    np.testing.assert_array_equal(scaled.rvec, unit.rvec)
    np.testing.assert_array_equal(scaled.corners, unit.corners)


def test_design_index_tells_designs_with_one_id_apart():
    other = BUILT_IN.copy()
    other[1, 0] = not other[1, 0]  # the first cell of an odd row: the same id
    assert velmora.design_id(other) == velmora.design_id(BUILT_IN) == 89
    found = velmora.Detector([other, BUILT_IN]).detect(frame_with_marker())
    assert [(m.id, m.design) for m in found] == [(89, 1)]


def test_settings_by_keyword_start_from_the_preset():
    detector = velmora.Detector(robust=True, adaptive_offset=12, cell_margin=0.1)
    s = detector.settings
    assert (s.adaptive_offset, s.cell_margin) == (12, pytest.approx(0.1))
    assert s.fit_candidate_edges and not s.fixed_threshold  # the rest is the robust preset
    classic = velmora.Detector(settings=s, sub_pixel_pose=False).settings
    assert classic.adaptive_offset == 12 and not classic.sub_pixel_pose


def test_camera_model_properties():
    assert velmora.Detector().camera_matrix is None
    detector = velmora.Detector(camera_matrix=CAMERA, dist_coeffs=[0.1, 0, 0, 0, 0.01])
    np.testing.assert_array_equal(detector.camera_matrix, CAMERA)
    np.testing.assert_array_equal(detector.dist_coeffs, [0.1, 0, 0, 0, 0.01])


def test_separate_touching_markers_finds_a_board_of_touching_markers():
    # Four markers meeting corner to corner, as on a chessboard-style board: their rings join
    # into one outline that only the touching-marker search parts.
    picture = velmora.draw_marker(BUILT_IN, 8, quiet_zone_cells=0)
    side = picture.shape[0]
    frame = np.full((480, 640), 255, np.uint8)
    for row, col in [(0, 0), (1, 1), (0, 2), (2, 0)]:
        frame[100 + row * side:100 + (row + 1) * side,
              150 + col * side:150 + (col + 1) * side] = picture
    frame = cv2.GaussianBlur(frame, (0, 0), 0.8)
    assert velmora.Settings.robust().separate_touching_markers
    assert not velmora.Settings().separate_touching_markers
    found = velmora.Detector([BUILT_IN], robust=True).detect(frame)
    top_lefts = sorted(tuple(m.subpixel_corners[0]) for m in found)
    np.testing.assert_allclose(top_lefts, [(150, 100), (150, 100 + 2 * side),
                                           (150 + side, 100 + side), (150 + 2 * side, 100)], atol=1)
    apart = velmora.Detector([BUILT_IN], robust=True, separate_touching_markers=False)
    assert apart.detect(frame) == []
