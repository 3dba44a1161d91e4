#pragma once

#include <ostream>

#include "DetectOptions.h"

namespace VelmoraTools {

// Runs velmora-detect: one JSON line per picture or video frame on `out`, one line per problem
// on `err`. Returns the exit code: 0 when every input was processed, 2 otherwise. A bad designs
// or calibration file or annotation directory stops the run before any input is read; an input
// that cannot be read or annotated is reported and the others are still processed.
int runDetect(const DetectOptions& options, std::ostream& out, std::ostream& err);

}  // namespace VelmoraTools
