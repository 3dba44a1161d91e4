#pragma once

#include <pybind11/pybind11.h>

namespace VelmoraPython {

// velmora.Detector.
void bindDetector(pybind11::module_& m);

}  // namespace VelmoraPython
