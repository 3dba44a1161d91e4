// The velmora Python module: marker detection on NumPy arrays.

#include <pybind11/pybind11.h>

#include "DesignBindings.h"
#include "DetectorBindings.h"

PYBIND11_MODULE(_velmora, m) {
    m.doc() = "Square fiducial marker detection on NumPy arrays (see the velmora package).";
    VelmoraPython::bindDesigns(m);
    VelmoraPython::bindDetector(m);
}
