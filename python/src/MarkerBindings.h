#pragma once

#include <pybind11/pybind11.h>

#include "PythonDetector.h"

namespace VelmoraPython {

// A detected marker as a velmora.Marker, with NumPy arrays of its own. Needs the GIL.
pybind11::object toPython(const DetectedMarker& marker);

// velmora.Marker.
void bindMarker(pybind11::module_& m);

}  // namespace VelmoraPython
