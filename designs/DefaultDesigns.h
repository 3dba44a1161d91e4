#pragma once

#include <filesystem>
#include <vector>

#include "detection/MarkerDesign.h"

namespace VelmoraDesigns {

// The bundled designs file (assets/designs/default.json) of the running program.
std::filesystem::path bundledDesignsFile();

// The default design list of the app and the tools: the built-in 5 x 5 design, then the bundled
// designs file. Throws DesignsFileError when the bundled file cannot be read.
std::vector<OpenCVVelmora::MarkerDesign> defaultDesigns();

}  // namespace VelmoraDesigns
