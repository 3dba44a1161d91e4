#pragma once

// Marker designs between Python and C++, and the module's design functions: the checker,
// marker pictures and designs files.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vector>

#include "detection/MarkerDesign.h"

namespace VelmoraPython {

// A design from a square 2-D array-like of bools (or of 0 and 1; True / 1 = black cell) or a
// velmora.MarkerDesign. `index` names it in messages. Throws std::invalid_argument for anything
// else and std::out_of_range for a MarkerDesign whose data is shorter than grid_size^2.
OpenCVVelmora::MarkerDesign designFromPython(const pybind11::handle& design, std::size_t index);

// Every design of an iterable, in order.
std::vector<OpenCVVelmora::MarkerDesign> designsFromPython(const pybind11::handle& designs);

// The design's cells as a grid_size x grid_size bool array (True = black).
pybind11::array designToArray(const OpenCVVelmora::MarkerDesign& design);

// A path argument (str or os.PathLike) that must name an existing file; raises
// FileNotFoundError naming `what` and the path otherwise.
std::string existingFile(const pybind11::handle& path, const char* what);

void bindDesigns(pybind11::module_& m);

}  // namespace VelmoraPython
