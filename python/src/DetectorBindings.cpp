#include "DetectorBindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "DesignBindings.h"
#include "FrameArray.h"
#include "PythonDetector.h"
#include "calibration/CalibrationFile.h"
#include "detection/MarkerFamilies.h"
#include "tools/common/DesignsFile.h"

namespace py = pybind11;

namespace VelmoraPython {

namespace {

using Settings = OpenCVVelmora::MarkerDetector::Settings;

// One detected marker as Python sees it: plain values and NumPy arrays of its own.
struct PythonMarker {
    int id = -1;
    int design = -1;
    bool hasPose = false;
    py::object corners;
    py::object subPixelCorners;
    py::object transformation;
    py::object rvec;
    py::object tvec;
};

template <typename T, typename Points>
py::array pointsArray(const Points& points) {
    py::array_t<T> out({static_cast<py::ssize_t>(points.size()), py::ssize_t{2}});
    auto cells = out.template mutable_unchecked<2>();
    for (std::size_t i = 0; i < points.size(); ++i) {
        cells(static_cast<py::ssize_t>(i), 0) = static_cast<T>(points[i].x);
        cells(static_cast<py::ssize_t>(i), 1) = static_cast<T>(points[i].y);
    }
    return out;
}

py::array vectorArray(const cv::Vec3d& v) {
    py::array_t<double> out(3);
    std::copy_n(v.val, 3, out.mutable_data());
    return out;
}

PythonMarker toPython(const DetectedMarker& m) {
    PythonMarker out;
    out.id = m.id;
    out.design = m.design;
    out.hasPose = m.hasPose;
    out.corners = pointsArray<std::int32_t>(m.corners);
    out.subPixelCorners =
        m.subPixelCorners.empty() ? py::object(py::none()) : pointsArray<float>(m.subPixelCorners);
    py::array_t<float> transformation({4, 4});
    std::copy_n(m.transformation.val, 16, transformation.mutable_data());
    out.transformation = std::move(transformation);
    out.rvec = m.hasPose ? py::object(vectorArray(m.rvec)) : py::none();
    out.tvec = m.hasPose ? py::object(vectorArray(m.tvec)) : py::none();
    return out;
}

// The Settings fields as Python names them: the class's properties.
std::vector<std::string> settingsFields() {
    std::vector<std::string> names;
    const py::object propertyType = py::module_::import("builtins").attr("property");
    for (const auto item : py::type::of<Settings>().attr("__dict__").cast<py::dict>()) {
        const std::string name = py::str(item.first);
        if (name[0] != '_' && py::isinstance(item.second, propertyType)) names.push_back(name);
    }
    return names;
}

// The detector's settings messages name its C++ fields (adaptiveOffset); Python callers know
// them as adaptive_offset.
std::string withPythonNames(std::string message) {
    for (const std::string& field : settingsFields()) {
        std::string camel;
        for (std::size_t i = 0; i < field.size(); ++i) {
            if (field[i] == '_') continue;
            camel += field[i];
        }
        std::size_t at = 0;
        while (at < message.size()) {
            const auto hit =
                std::search(message.begin() + static_cast<std::ptrdiff_t>(at), message.end(),
                            camel.begin(), camel.end(), [](char a, char b) {
                                return std::tolower(static_cast<unsigned char>(a)) ==
                                       std::tolower(static_cast<unsigned char>(b));
                            });
            if (hit == message.end()) break;
            const auto pos = static_cast<std::size_t>(hit - message.begin());
            message.replace(pos, camel.size(), field);
            at = pos + field.size();
        }
    }
    return message;
}

void checkSettings(const Settings& settings) {
    try {
        OpenCVVelmora::MarkerDetector::checkSettings(settings);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(withPythonNames(e.what()));
    }
}

Settings settingsFrom(bool robust, const std::optional<Settings>& base, const py::kwargs& fields) {
    if (robust && base) throw std::invalid_argument("give robust=True or settings, not both");
    py::object settings = py::cast(base     ? *base
                                   : robust ? OpenCVVelmora::MarkerDetector::robustSettings()
                                            : Settings{});
    const std::vector<std::string> known = settingsFields();
    for (const auto item : fields) {
        const std::string name = py::str(item.first);
        if (std::find(known.begin(), known.end(), name) == known.end())
            throw py::type_error("Detector() got an unexpected keyword argument '" + name + "'");
        settings.attr(name.c_str()) = item.second;
    }
    return settings.cast<Settings>();
}

std::optional<std::vector<OpenCVVelmora::MarkerDesign>> designsFrom(
    const py::object& designs, const std::optional<std::string>& family) {
    if (family) {
        if (!designs.is_none()) throw std::invalid_argument("give designs or family, not both");
        return OpenCVVelmora::familyDesigns(*family);
    }
    if (py::isinstance<py::str>(designs) || py::hasattr(designs, "__fspath__"))
        return VelmoraTools::readDesignsFile(existingFile(designs, "designs file"));
    if (designs.is_none()) return std::nullopt;
    return designsFromPython(designs);
}

cv::Mat numberMatrix(const py::handle& values, const char* name) {
    const auto array =
        py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(values);
    if (!array || array.ndim() < 1 || array.ndim() > 2)
        throw std::invalid_argument(std::string(name) + ": expected a 1-D or 2-D array of numbers");
    const int rows = static_cast<int>(array.shape(0));
    const int cols = array.ndim() == 2 ? static_cast<int>(array.shape(1)) : 1;
    cv::Mat m(rows, cols, CV_64F);
    std::copy_n(array.data(), array.size(), m.ptr<double>());
    if (!cv::checkRange(m, true, nullptr, -1e300, 1e300))
        throw std::invalid_argument(std::string(name) + " holds a non-finite value");
    return m;
}

std::optional<VelmoraCalibration::CameraModel> cameraFrom(const py::object& calibration,
                                                          const py::object& cameraMatrix,
                                                          const py::object& distCoeffs) {
    if (!calibration.is_none() && !cameraMatrix.is_none())
        throw std::invalid_argument("give calibration or camera_matrix, not both");
    if (!distCoeffs.is_none() && cameraMatrix.is_none())
        throw std::invalid_argument("dist_coeffs needs camera_matrix");
    if (!calibration.is_none()) {
        const std::string path = existingFile(calibration, "calibration file");
        try {
            return VelmoraCalibration::readCalibrationFile(path);
        } catch (const std::runtime_error& e) {
            throw std::invalid_argument(e.what());
        }
    }
    if (cameraMatrix.is_none()) return std::nullopt;
    VelmoraCalibration::CameraModel model;
    model.camMatrix = numberMatrix(cameraMatrix, "camera_matrix");
    if (model.camMatrix.rows != 3 || model.camMatrix.cols != 3)
        throw std::invalid_argument("camera_matrix: expected 3 x 3, got " +
                                    std::to_string(model.camMatrix.rows) + " x " +
                                    std::to_string(model.camMatrix.cols));
    if (!(model.camMatrix.at<double>(0, 0) > 0) || !(model.camMatrix.at<double>(1, 1) > 0))
        throw std::invalid_argument("camera_matrix has a non-positive focal length");
    model.distCoeffs = distCoeffs.is_none() ? cv::Mat::zeros(4, 1, CV_64F)
                                            : numberMatrix(distCoeffs, "dist_coeffs");
    return model;
}

py::object matrixArray(const cv::Mat& m) {
    py::array_t<double> out({m.rows, m.cols});
    cv::Mat asDouble;
    m.convertTo(asDouble, CV_64F);
    for (int r = 0; r < m.rows; ++r)
        std::copy_n(asDouble.ptr<double>(r), m.cols, out.mutable_data(r));
    return out;
}

std::string markerRepr(const PythonMarker& m) {
    std::ostringstream out;
    out << "Marker(id=" << m.id << ", design=" << m.design
        << ", corners=" << std::string(py::str(m.corners.attr("tolist")()))
        << ", has_pose=" << (m.hasPose ? "True" : "False") << ")";
    return out.str();
}

void bindSettings(py::module_& m) {
    py::class_<Settings>(m, "Settings", R"doc(
How the detector looks for markers. The defaults are the classic pipeline: one fixed threshold at
127, contours longer than width / 5 points, whole cells counted, the pose solved from the integer
corners. ``Settings.robust()`` is the preset for real rooms: dim or uneven light, small or
blurred markers. Identification stays an exact match in every setting. Every field is also a
keyword of ``Detector``.
)doc")
        .def(py::init<>(), "The classic settings.")
        .def_static("robust", &OpenCVVelmora::MarkerDetector::robustSettings,
                    "The preset for real cameras in ordinary rooms, chosen by measurement.")
        .def_readwrite("fixed_threshold", &Settings::fixedThreshold,
                       "Run the fixed threshold pass (grey values up to 127 become foreground). "
                       "Default True.")
        .def_readwrite("adaptive_windows", &Settings::adaptiveWindows, R"doc(
Adaptive threshold passes, one per entry, run after the fixed pass: a pixel is foreground when
it is at least ``adaptive_offset`` grey levels darker than the mean of the square window around
it. Each entry is the window side as a fraction of the frame's larger side. Each pass costs one
more threshold and contour search. Default: none.)doc")
        .def_readwrite("adaptive_offset", &Settings::adaptiveOffset,
                       "Grey levels below the window's mean to be foreground in the adaptive "
                       "passes, in [1, 255]. Higher ignores more noise and faint texture. "
                       "Default 7.")
        .def_readwrite("min_contour_fraction", &Settings::minContourFraction,
                       "Contours need more boundary points than this fraction of the frame's "
                       "larger side, in [0, 4]. None (the default): more than width / 5 points. "
                       "Smaller finds smaller markers and costs more polygon fitting.")
        .def_readwrite("search_max_side", &Settings::searchMaxSide,
                       "Frames whose larger side exceeds this many pixels are searched for "
                       "outlines at half size (or less); corners and cells use the full frame. "
                       "0 (the default): always full size.")
        .def_readwrite("polygon_tolerance", &Settings::polygonTolerance,
                       "How far, as a fraction of a contour's point count, the four-corner "
                       "polygon may stray from the contour, in (0, 0.25]. Default 0.05; lower "
                       "keeps steeply tilted markers.")
        .def_readwrite("fit_candidate_edges", &Settings::fitCandidateEdges,
                       "Place corners where lines fitted to the four sides meet, moved onto the "
                       "grey step; for blurred or small markers. Default False.")
        .def_readwrite("remove_near_candidates", &Settings::removeNearCandidates,
                       "Of two candidates whose corners lie within 10 px of each other, drop the "
                       "larger (default True). False: both are identified, a marker found from "
                       "both is reported once.")
        .def_readwrite("canonical_cell_pixels", &Settings::canonicalCellPixels,
                       "Pixels per cell of the canonical image candidates are warped to, 0..32. "
                       "0 (the default): the classic 100 x 100 image.")
        .def_readwrite("spread_cells", &Settings::spreadCells,
                       "Divide the canonical image's whole side evenly among the cells instead "
                       "of whole-pixel cells from the top-left. Default False.")
        .def_readwrite("cell_margin", &Settings::cellMargin,
                       "Fraction of a cell's side ignored on each side when its pixels are "
                       "counted, in [0, 0.5). Default 0.")
        .def_readwrite("sub_pixel_pose", &Settings::subPixelPose,
                       "Solve the pose from the refined sub-pixel corners instead of the "
                       "truncated integer ones. Default False.")
        .def_readwrite("solve_pnp_method", &Settings::solvePnPMethod,
                       "The pose solver: cv2.SOLVEPNP_ITERATIVE (0, the default), "
                       "cv2.SOLVEPNP_IPPE (6) or cv2.SOLVEPNP_SQPNP (8).")
        .def("__repr__", [](const Settings& s) {
            py::object self = py::cast(s);
            std::string text = "Settings(";
            bool first = true;
            for (const std::string& field : settingsFields()) {
                text += (first ? "" : ", ") + field + "=" +
                        std::string(py::repr(self.attr(field.c_str())));
                first = false;
            }
            return text + ")";
        });
}

void bindMarker(py::module_& m) {
    py::class_<PythonMarker>(m, "Marker", R"doc(
One detected marker. Its arrays are its own: later detect calls do not change them.

Corners are in design order: 0 is the design's top-left corner, then top-right, bottom-right,
bottom-left (clockwise on screen), in pixels of the frame (x right, y down).
)doc")
        .def_readonly("id", &PythonMarker::id, "The marker's id (see design_id).")
        .def_readonly("design", &PythonMarker::design,
                      "Index of the design that matched, in the detector's designs (two "
                      "designs may share an id; this says which one it was).")
        .def_readonly("corners", &PythonMarker::corners,
                      "The four corners, int32 array of shape (4, 2), truncated toward zero.")
        .def_readonly("subpixel_corners", &PythonMarker::subPixelCorners,
                      "The same corners as the detector refined them, float32 (4, 2); None if "
                      "not refined.")
        .def_readonly("has_pose", &PythonMarker::hasPose,
                      "Whether the pose was found; without one, transformation is all zero and "
                      "rvec and tvec are None.")
        .def_readonly("transformation", &PythonMarker::transformation, R"doc(
The pose, float32 (4, 4): [R | t; 0 0 0 1] mapping a point of the marker frame (centre origin,
x along the design's top edge, y down its left edge, z into the marker) to OpenCV's camera frame.
t is in the unit of the detector's marker_length (default 1: the marker's side).)doc")
        .def_readonly("rvec", &PythonMarker::rvec,
                      "R as a Rodrigues rotation vector, float64 (3,), radians; None without a "
                      "pose.")
        .def_readonly("tvec", &PythonMarker::tvec,
                      "The marker centre in the camera frame, float64 (3,), marker_length "
                      "units; None without a pose.")
        .def("__repr__", &markerRepr);
}

void bindDetectorClass(py::module_& m) {
    py::class_<PythonDetector>(m, "Detector", R"doc(
Finds every marker of its designs in a frame and reports each with its id, its four corners in
design order and its pose.

One detector may be used from several threads (calls are taken in turn); detection releases the
GIL, so separate detectors in separate threads run in parallel.
)doc")
        .def(py::init([](const py::object& designs, const std::optional<std::string>& family,
                         bool robust, std::optional<Settings> settings, double markerLength,
                         const py::object& calibration, const py::object& cameraMatrix,
                         const py::object& distCoeffs, const py::kwargs& fields) {
                 Settings chosen = settingsFrom(robust, settings, fields);
                 checkSettings(chosen);
                 return std::make_unique<PythonDetector>(
                     designsFrom(designs, family),
                     cameraFrom(calibration, cameraMatrix, distCoeffs), std::move(chosen),
                     markerLength);
             }),
             py::arg("designs") = py::none(), py::kw_only(), py::arg("family") = py::none(),
             py::arg("robust") = false, py::arg("settings") = py::none(),
             py::arg("marker_length") = 1.0, py::arg("calibration") = py::none(),
             py::arg("camera_matrix") = py::none(), py::arg("dist_coeffs") = py::none(), R"doc(
designs: the designs to recognise, tried in this order on every candidate: a list of square
    bool arrays (True = black cell) or MarkerDesign objects, or the path of a designs file.
    None (the default): only the built-in 5 x 5 design (id 89). An empty list finds nothing.
family: a ready-made family instead, read from the library that defines it, for example
    "aruco:DICT_6X6_250" or "apriltag:tag36h11" (see family_names()); Marker.design is then the
    marker's id in that library.
robust: start from Settings.robust() instead of the classic settings.
settings: a Settings to start from (not with robust=True).
marker_length: the marker's side (the outer edge of the black ring) in the unit you want tvec
    and the transformation's translation in. Default 1.
calibration: a camera calibration file as OpenCV's calibration writes it (YAML, XML or JSON,
    optionally gzip-compressed) with camera_matrix and distortion_coefficients, and optionally
    image_width and image_height, which frames must then match.
camera_matrix, dist_coeffs: the camera model as arrays (3 x 3; 4, 5, 8, 12 or 14 values,
    default zeros), instead of a calibration file.
    Without either: for each frame, f = max(width, height) with the principal point at the
    centre and no distortion, as velmora-detect does.
**fields: any Settings field by name, applied last (for example adaptive_offset=10).

Raises ValueError naming the problem for a bad design, setting, camera model or file,
IndexError for a MarkerDesign whose data is too short, FileNotFoundError for a missing file,
TypeError for an unknown keyword.)doc")
        .def(
            "detect",
            [](PythonDetector& self, const py::array& frame, const std::string& order) {
                const FrameView view = viewFrame(frame, order);
                std::vector<DetectedMarker> found;
                {
                    py::gil_scoped_release release;
                    cv::Mat converted;
                    found = self.detect(toDetectorFrame(view, converted));
                }
                py::list markers;
                for (const DetectedMarker& marker : found) markers.append(toPython(marker));
                return markers;
            },
            py::arg("frame"), py::kw_only(), py::arg("order") = "bgr", R"doc(
Detects every marker in ``frame`` and returns them as a list of Marker, in the order their
outlines were found (not sorted).

frame: a uint8 array, (height, width) grey or (height, width, 1, 3 or 4 channels). Not modified;
    not copied when it is already r, g, b, a with whole pixels along each row.
order: the colour channels' order, "bgr" (the default, as cv2.imread gives) or "rgb"; "bgra"
    and "rgba" say the same and also require the alpha channel. Ignored for grey frames.

The frame reaches the detector as r, g, b, a bytes, as the application's camera frames and
velmora-detect's pictures do, so a picture gives the same markers everywhere. The classic grey
conversion counts the first byte as blue: grey = 0.114 R + 0.587 G + 0.299 B (red and blue
swapped against the usual luma weights). Raises ValueError for a bad frame or order, or a frame
whose size differs from the calibrated one.)doc")
        .def_property(
            "settings", &PythonDetector::settings,
            [](PythonDetector& self, const Settings& settings) {
                checkSettings(settings);
                self.setSettings(settings);
            },
            "A copy of the settings the next detect uses; assign a Settings to change them.")
        .def_property_readonly("marker_length", &PythonDetector::markerLength)
        .def_property_readonly(
            "camera_matrix",
            [](const PythonDetector& self) -> py::object {
                if (!self.camera()) return py::none();
                return matrixArray(self.camera()->camMatrix);
            },
            "The fixed camera matrix, or None when each frame gets the default model.")
        .def_property_readonly(
            "dist_coeffs",
            [](const PythonDetector& self) -> py::object {
                if (!self.camera()) return py::none();
                return matrixArray(self.camera()->distCoeffs.reshape(1, 1)).attr("ravel")();
            },
            "The fixed distortion coefficients, or None with the default model.");
}

}  // namespace

void bindDetector(py::module_& m) {
    bindSettings(m);
    bindMarker(m);
    bindDetectorClass(m);
}

}  // namespace VelmoraPython
