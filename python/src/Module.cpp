// The velmora Python module: marker detection on NumPy arrays.

#include <pybind11/pybind11.h>

#include "DesignBindings.h"
#include "DetectorBindings.h"
#include "MarkerBindings.h"
#include "SettingsBindings.h"

PYBIND11_MODULE(_velmora, m) {
    m.doc() = "Square fiducial marker detection on NumPy arrays (see the velmora package).";
    VelmoraPython::bindDesigns(m);
    VelmoraPython::bindSettings(m);
    VelmoraPython::bindMarker(m);
    VelmoraPython::bindDetector(m);
}
