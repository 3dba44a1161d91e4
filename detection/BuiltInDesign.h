#pragma once

#include "detection/MarkerDesign.h"

namespace OpenCVVelmora {

/// The 5 x 5 design the detector looks for when it is given no design list (id 89).
/// Rows as printed, 1 = black: 01111 10001 01000 01000 01000.
MarkerDesign builtInDesign();

}  // namespace OpenCVVelmora
