/*
 * Turns the detector's plain DetectedMarker results into Python Marker objects. toPython calls
 * markerFrom, which copies the points, matrix and vectors into new NumPy arrays, and casts the
 * result to the class that bindMarker registers. bindMarker must therefore have run before the
 * first conversion, and the GIL must be held throughout.
 */
#include "MarkerBindings.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

namespace py = pybind11;

namespace VelmoraPython {

namespace {

// One detected marker as Python sees it: plain values and NumPy arrays of its own.
struct PythonMarker {
    int id = -1;
    int design = -1;
    int correctedBits = 0;
    bool hasPose = false;
    // The object fields are counted references: copying a PythonMarker shares its arrays, and both
    // copying and destroying one need the GIL.
    py::object corners;
    py::object subPixelCorners;
    py::object transformation;
    py::object rvec;
    py::object tvec;
};

// Builds an array of shape (n, 2) with x in column 0 and y in column 1. The caller names the
// element type T; Points is deduced. No points give shape (0, 2).
template <typename T, typename Points>
py::array pointsArray(const Points& points) {
    py::array_t<T> out({static_cast<py::ssize_t>(points.size()), py::ssize_t{2}});
    // Unchecked access is valid here because the shape was made from points.size(). The template
    // keyword is needed since the type of out depends on T.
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

PythonMarker markerFrom(const DetectedMarker& m) {
    PythonMarker out;
    out.id = m.id;
    out.design = m.design;
    out.correctedBits = m.correctedBits;
    out.hasPose = m.hasPose;
    out.corners = pointsArray<std::int32_t>(m.corners);
    // The explicit py::object gives both branches of the conditional a common type.
    out.subPixelCorners =
        m.subPixelCorners.empty() ? py::object(py::none()) : pointsArray<float>(m.subPixelCorners);
    // Matx stores its values row by row, as a new NumPy array does, so one copy of 16 keeps the
    // layout: the translation at val[3], val[7] and val[11] lands in column 3 of rows 0 to 2.
    py::array_t<float> transformation({4, 4});
    std::copy_n(m.transformation.val, 16, transformation.mutable_data());
    out.transformation = std::move(transformation);
    // Without a pose the C++ vectors hold zeros, which would read as a real rotation and position;
    // None cannot be mistaken for one.
    out.rvec = m.hasPose ? py::object(vectorArray(m.rvec)) : py::none();
    out.tvec = m.hasPose ? py::object(vectorArray(m.tvec)) : py::none();
    return out;
}

// The Settings fields as Python names them: the class's properties.

std::string markerRepr(const PythonMarker& m) {
    std::ostringstream out;
    // tolist prints the corners on one line, for example [[10, 12], [50, 12], [50, 52], [10, 52]],
    // where the array's own text would break after each row.
    out << "Marker(id=" << m.id << ", design=" << m.design
        << ", corners=" << std::string(py::str(m.corners.attr("tolist")()))
        << ", has_pose=" << (m.hasPose ? "True" : "False") << ")";
    return out.str();
}

}  // namespace

py::object toPython(const DetectedMarker& marker) { return py::cast(markerFrom(marker)); }

// The attributes cannot be rebound from Python, but the arrays behind them are ordinary writable
// ones. Each read of an attribute returns the same array, so a change made to it stays visible in
// that Marker.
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
        .def_readonly("corrected_bits", &PythonMarker::correctedBits,
                      "Cells that differed from the design and were corrected (only with the "
                      "opt-in max_correction_bits); 0 for an exact match.")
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

}  // namespace VelmoraPython
