#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

#include "MarkerOptions.h"
#include "detection/MarkerDesign.h"

namespace VelmoraTools {

// Runs one velmora-marker command: results on `out`, one line per error on `err`. Returns the
// exit code: 0 done, 1 the check found a problem, 2 an error.
int runMarkerTool(const MarkerOptions& options, std::ostream& out, std::ostream& err);

// Parses the command line and runs it, as main does.
int runMarkerCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace VelmoraTools
