"""Bad arguments raise Python exceptions that name the problem, never crash."""

import numpy as np
import pytest

import velmora

FRAME = np.zeros((48, 64, 3), np.uint8)


@pytest.mark.parametrize("frame,order,error,words", [
    (np.zeros((48, 64, 3), np.float32), "bgr", ValueError, "uint8"),
    (np.zeros((48, 64, 3), np.int64), "bgr", ValueError, "uint8"),
    (np.zeros(64, np.uint8), "bgr", ValueError, "shape"),
    (np.zeros((2, 48, 64, 3), np.uint8), "bgr", ValueError, "shape"),
    (np.zeros((48, 64, 2), np.uint8), "bgr", ValueError, "channels"),
    (np.zeros((0, 64, 3), np.uint8), "bgr", ValueError, "empty"),
    (np.zeros((48, 0), np.uint8), "bgr", ValueError, "empty"),
    (FRAME, "bgrx", ValueError, "order 'bgrx'"),
    (FRAME, "BGR", ValueError, "order"),
    (FRAME, "rgba", ValueError, "4 channels"),
])
def test_bad_frames(frame, order, error, words):
    with pytest.raises(error, match=words):
        velmora.Detector().detect(frame, order=order)


@pytest.mark.parametrize("frame", [None, [[1, 2], [3, 4]], "frame.png"])
def test_frame_that_is_not_an_array(frame):
    with pytest.raises(TypeError, match="frame: numpy.ndarray"):
        velmora.Detector().detect(frame)


@pytest.mark.parametrize("designs,error,words", [
    ([np.ones((5, 4), bool)], ValueError, "5 x 4"),
    ([np.ones((2, 2, 2), bool)], ValueError, "square 2-D"),
    ([np.array([[0, 2], [1, 0]])], ValueError, "cell 1 is 2"),
    ([np.full((3, 3), 0.5)], ValueError, "array of bools"),
    ([np.ones((3, 3), bool), "not a design"], ValueError, "marker design 1"),
    ([velmora.MarkerDesign(5, [True] * 24)], IndexError, "24 cells, grid_size 5 needs 25"),
    ([velmora.MarkerDesign(0, [])], ValueError, "grid_size 0"),
    ([np.ones((99, 99), bool)], ValueError, "outside 1..98"),
    (42, ValueError, "list of designs"),
])
def test_bad_designs(designs, error, words):
    with pytest.raises(error, match=words):
        velmora.Detector(designs)


@pytest.mark.parametrize("call", [
    lambda d: velmora.draw_marker(d, 10),
    lambda d: velmora.check_designs([d]),
    velmora.design_id,
    lambda d: velmora.format_designs([d]),
])
def test_short_design_data_is_an_index_error_everywhere(call):
    with pytest.raises(IndexError, match="needs 25"):
        call(velmora.MarkerDesign(5, [False] * 10))


@pytest.mark.parametrize("kwargs,error,words", [
    (dict(adaptive_offset=0), ValueError, "adaptive_offset"),
    (dict(cell_margin=0.5), ValueError, "cell_margin"),
    (dict(solve_pnp_method=3), ValueError, "solve_pnp_method"),
    (dict(fixed_threshold=False), ValueError, "fixed_threshold is off and adaptive_windows"),
    (dict(adaptive_offset="high"), TypeError, ""),
    (dict(threshold=127), TypeError, "unexpected keyword argument 'threshold'"),
    (dict(robust=True, settings=velmora.Settings()), ValueError, "not both"),
    (dict(family="aruco:DICT_9X9_1"), ValueError, "DICT_9X9_1"),
    (dict(family="aruco:DICT_4X4_50", designs=[]), ValueError, "not both"),
    (dict(marker_length=0), ValueError, "marker_length"),
    (dict(marker_length=float("nan")), ValueError, "marker_length"),
    (dict(camera_matrix=np.eye(2)), ValueError, "3 x 3"),
    (dict(camera_matrix=np.diag([0.0, 500.0, 1.0])), ValueError, "focal length"),
    (dict(camera_matrix=np.diag([500.0, np.inf, 1.0])), ValueError, "non-finite"),
    (dict(camera_matrix=np.diag([500.0, 500.0, 1.0]), dist_coeffs=[0, 0, 0]), ValueError,
     "distortion coefficients"),
    (dict(dist_coeffs=[0, 0, 0, 0]), ValueError, "needs camera_matrix"),
    (dict(calibration="cam.yml", camera_matrix=np.eye(3)), ValueError, "not both"),
])
def test_bad_detector_arguments(kwargs, error, words):
    with pytest.raises(error, match=words):
        velmora.Detector(**kwargs)


def test_broadcast_frames_are_read_not_trusted():
    # Zero strides: one row (or pixel) standing for all; looked at through a copy.
    row = np.full((1, 64, 3), 255, np.uint8)
    assert velmora.Detector().detect(np.broadcast_to(row, (48, 64, 3))) == []
    assert velmora.Detector().detect(np.broadcast_to(np.uint8(9), (48, 64))) == []


def test_bad_settings_assigned_later_are_refused_and_kept_out():
    detector = velmora.Detector()
    bad = velmora.Settings()
    bad.polygon_tolerance = 0.5
    with pytest.raises(ValueError, match="polygon_tolerance"):
        detector.settings = bad
    assert detector.settings.polygon_tolerance == pytest.approx(0.05)


def test_unknown_family_name():
    with pytest.raises(ValueError, match="no-such-family"):
        velmora.family_designs("no-such-family")
    assert "aruco:DICT_6X6_250" in velmora.family_names()


def test_missing_and_bad_files(tmp_path):
    missing = tmp_path / "nothing.json"
    with pytest.raises(FileNotFoundError, match="nothing.json"):
        velmora.Detector(missing)
    with pytest.raises(FileNotFoundError, match="nothing.json"):
        velmora.read_designs(missing)
    with pytest.raises(FileNotFoundError, match="cam.yml"):
        velmora.Detector(calibration=tmp_path / "cam.yml")

    bad = tmp_path / "bad.json"
    bad.write_text('{"designs": [{"gridSize": 2, "data": [true, false, true]}]}')
    with pytest.raises(velmora.DesignsFileError, match="bad.json.*3 entries"):
        velmora.Detector(str(bad))
    assert issubclass(velmora.DesignsFileError, ValueError)

    calibration = tmp_path / "cam.yml"
    calibration.write_text("%YAML:1.0\n---\ncamera_matrix: 3\n")
    with pytest.raises(ValueError, match="cam.yml"):
        velmora.Detector(calibration=calibration)


def test_frame_of_another_size_than_calibrated(tmp_path):
    import cv2

    path = str(tmp_path / "cam.yml")
    fs = cv2.FileStorage(path, cv2.FILE_STORAGE_WRITE)
    fs.write("camera_matrix", np.array([[500.0, 0, 32], [0, 500.0, 24], [0, 0, 1]]))
    fs.write("distortion_coefficients", np.zeros(5))
    fs.write("image_width", 64)
    fs.write("image_height", 48)
    fs.release()
    detector = velmora.Detector(calibration=path)
    assert detector.detect(FRAME) == []
    with pytest.raises(ValueError, match="65 x 48 differs from the calibrated 64 x 48"):
        detector.detect(np.zeros((48, 65, 3), np.uint8))
