#pragma once

#include "detection/BuiltInDesign.h"
#include "detection/MarkerDesign.h"

namespace VelmoraMarkerTest {

// The application's built-in design (id 89).
inline OpenCVVelmora::MarkerDesign builtIn() { return OpenCVVelmora::builtInDesign(); }

}  // namespace VelmoraMarkerTest
