#pragma once

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "CharucoCalibration.h"
#include "tools/common/CommandLine.h"

namespace VelmoraTools {

// What one velmora-calibrate run was asked to do.
struct CalibrateOptions {
    CharucoBoardSpec board;
    int maxViews = 40;
    std::string outFile;
    std::vector<std::string> inputs;  // pictures, videos or folders of pictures
};

// Help (stdout, exit 0) or a bad argument (one line for stderr, exit 2).
using CalibrateCommandExit = CommandExit;

std::variant<CalibrateOptions, CalibrateCommandExit> parseCalibrateCommandLine(
    int argc, const char* const* argv);

// Calibrates from the inputs and writes the file. A summary goes to `out`; an error is one line
// on `err`. Returns 0, or 2 for an error (nothing is written then).
int runCalibrate(const CalibrateOptions& options, std::ostream& out, std::ostream& err);

// Parses the command line and runs it, as main does.
int runCalibrateCommandLine(int argc, const char* const* argv, std::ostream& out,
                            std::ostream& err);

}  // namespace VelmoraTools
