/*
 * Exposes PythonDetector to Python as the class Detector. Construction resolves the settings
 * first, then turns the design and camera arguments into C++ values and hands them to
 * PythonDetector, whose constructor makes the remaining checks. A detect call has three stages:
 * viewFrame checks the array with the GIL held, conversion and detection run with it released, and
 * toPython builds the result with it held again. The helpers here report bad input as
 * std::invalid_argument, which pybind11 turns into ValueError.
 */
#include "DetectorBindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "DesignBindings.h"
#include "FrameArray.h"
#include "MarkerBindings.h"
#include "PythonDetector.h"
#include "SettingsBindings.h"
#include "calibration/CalibrationFile.h"
#include "designs/DesignsFile.h"
#include "detection/MarkerFamilies.h"

namespace py = pybind11;

namespace VelmoraPython {

namespace {

using Settings = OpenCVVelmora::MarkerDetector::Settings;

// Picks one source of designs: a family name, a file path, Python objects or nothing. An absent
// result differs from an empty vector: absent leaves the detector its default, while an empty list
// still goes through designsFromPython.
std::optional<std::vector<OpenCVVelmora::MarkerDesign>> designsFrom(
    const py::object& designs, const std::optional<std::string>& family) {
    if (family) {
        if (!designs.is_none()) throw std::invalid_argument("give designs or family, not both");
        return OpenCVVelmora::familyDesigns(*family);
    }
    // An object with __fspath__, such as a pathlib.Path, counts as a path. A plain str does too,
    // so a family name passed as designs is looked up as a file.
    if (py::isinstance<py::str>(designs) || py::hasattr(designs, "__fspath__"))
        return VelmoraDesigns::readDesignsFile(existingFile(designs, "designs file"));
    if (designs.is_none()) return std::nullopt;
    return designsFromPython(designs);
}

// Copies an array-like of numbers into a new CV_64F matrix. A 1-D input becomes a column: five
// coefficients give 5 x 1, while shape (1, 5) stays 1 x 5.
cv::Mat numberMatrix(const py::handle& values, const char* name) {
    // c_style makes the data contiguous and row by row, which the single copy below relies on;
    // forcecast accepts integers and other numeric types. ensure returns an empty handle on
    // failure instead of throwing, hence the test of array itself.
    const auto array =
        py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(values);
    if (!array || array.ndim() < 1 || array.ndim() > 2)
        throw std::invalid_argument(std::string(name) + ": expected a 1-D or 2-D array of numbers");
    const int rows = static_cast<int>(array.shape(0));
    const int cols = array.ndim() == 2 ? static_cast<int>(array.shape(1)) : 1;
    cv::Mat m(rows, cols, CV_64F);
    std::copy_n(array.data(), array.size(), m.ptr<double>());
    // With quiet set to true, checkRange returns false instead of throwing. NaN and infinities
    // fail, and so do finite values beyond the 1e300 bounds.
    if (!cv::checkRange(m, true, nullptr, -1e300, 1e300))
        throw std::invalid_argument(std::string(name) + " holds a non-finite value");
    return m;
}

// Returns the fixed camera model, or nothing when each frame is to get a default one. Conflicts
// are refused before any file is read. That includes dist_coeffs beside calibration: the first
// check catches it if camera_matrix is given, the second if it is not.
std::optional<VelmoraCalibration::CameraModel> cameraFrom(const py::object& calibration,
                                                          const py::object& cameraMatrix,
                                                          const py::object& distCoeffs) {
    if (!calibration.is_none() && !cameraMatrix.is_none())
        throw std::invalid_argument("give calibration or camera_matrix, not both");
    if (!distCoeffs.is_none() && cameraMatrix.is_none())
        throw std::invalid_argument("dist_coeffs needs camera_matrix");
    if (!calibration.is_none()) {
        // Outside the try block, so that an error about the path itself keeps its own type.
        const std::string path = existingFile(calibration, "calibration file");
        try {
            return VelmoraCalibration::readCalibrationFile(path);
        } catch (const std::runtime_error& e) {
            // pybind11 would turn a std::runtime_error into RuntimeError; rethrown like this it
            // reaches Python as the documented ValueError.
            throw std::invalid_argument(e.what());
        }
    }
    if (cameraMatrix.is_none()) return std::nullopt;
    VelmoraCalibration::CameraModel model;
    model.camMatrix = numberMatrix(cameraMatrix, "camera_matrix");
    // Nine values in a flat list arrive as 9 x 1 and are refused here; they must be nested as
    // three rows of three.
    if (model.camMatrix.rows != 3 || model.camMatrix.cols != 3)
        throw std::invalid_argument("camera_matrix: expected 3 x 3, got " +
                                    std::to_string(model.camMatrix.rows) + " x " +
                                    std::to_string(model.camMatrix.cols));
    if (!(model.camMatrix.at<double>(0, 0) > 0) || !(model.camMatrix.at<double>(1, 1) > 0))
        throw std::invalid_argument("camera_matrix has a non-positive focal length");
    // The number of coefficients is not checked here, and no image size is set, whereas a
    // calibration file may carry one.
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

}  // namespace

// Settings must be registered before a Detector is constructed, since settingsFrom converts it to
// and from Python, and Marker before a detect returns one.
void bindDetector(py::module_& m) {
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
                 // Runs first, so an unknown keyword or a bad setting fails before any designs or
                 // calibration file is opened.
                 Settings chosen = settingsFrom(robust, settings, fields);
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
                // Declared outside the block below because it holds a reference to a Python array,
                // which may only be dropped with the GIL held.
                const FrameView view = viewFrame(frame, order);
                std::vector<DetectedMarker> found;
                {
                    // No Python object may be touched in this block. Waiting for the detector's
                    // mutex also happens in here, so a waiting thread does not hold up the others.
                    // If detection throws, the destructor takes the GIL back before pybind11
                    // translates the exception.
                    py::gil_scoped_release release;
                    // Must live until detect returns, since the frame passed to it may refer to
                    // this matrix.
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
            // Both wait for a detect running in another thread: without the GIL, so that the
            // other threads go on meanwhile.
            "settings",
            [](const PythonDetector& self) {
                // The copy is made without the GIL and converted to Python after the lambda has
                // returned and the GIL is back. Changing a field of the returned object therefore
                // leaves the detector as it was.
                py::gil_scoped_release release;
                return self.settings();
            },
            [](PythonDetector& self, const Settings& settings) {
                // Done while the GIL is still held, because rewording a failure reads the Python
                // class. setSettings repeats the check, but its messages would carry the C++ field
                // names.
                checkSettings(settings);
                py::gil_scoped_release release;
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
                // One row whatever the stored orientation: a 4 x 1 column becomes 1 x 4, and ravel
                // makes that shape (4,).
                return matrixArray(self.camera()->distCoeffs.reshape(1, 1)).attr("ravel")();
            },
            "The fixed distortion coefficients, or None with the default model.");
}

}  // namespace VelmoraPython
