#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "detection/MarkerTracker.h"
#include "tools/common/CommandLine.h"

namespace VelmoraTools {

// What one velmora-detect run was asked to do.
struct DetectOptions {
    std::optional<std::string> designsFile;      // JSON designs; absent: the built-in design
    std::optional<std::string> family;           // a marker family instead of a designs file
    std::optional<std::string> calibrationFile;  // FileStorage intrinsics; absent: default model
    std::optional<std::string> annotateDir;      // where annotated pictures go; absent: none
    bool robust = false;                         // the detector's robust preset
    bool track = false;  // videos: markers missed in a frame are followed from the last one
    // With `track`: most frames in a row a marker is held unfound; 0 = no limit.
    int holdFrames = OpenCVVelmora::MarkerTracker::Settings{}.maxHeldFrames;
    // A progress line on stderr for videos: Auto shows it when stderr is a terminal.
    enum class Progress { Auto, Always, Never };
    Progress progress = Progress::Auto;
    int maxCorrectionBits = 0;        // cells corrected at most; 0 = exact match
    double markerLength = 1;          // printed side: the unit of translations
    std::vector<std::string> inputs;  // image or video files, in the order given
};

// The outcome of reading the command line: options to run with, or text to print and an exit
// code (help: stdout, 0; a bad argument: one line for stderr, 2).
using CommandLineExit = CommandExit;

std::variant<DetectOptions, CommandLineExit> parseDetectCommandLine(int argc,
                                                                    const char* const* argv);

}  // namespace VelmoraTools
