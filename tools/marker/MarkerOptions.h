#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tools/common/CommandLine.h"

namespace VelmoraTools {

// What one velmora-marker run was asked to do: print (the default), check or suggest designs.
struct MarkerOptions {
    enum class Mode { Print, Check, Suggest, Charuco };
    Mode mode = Mode::Print;

    std::optional<std::string> designsFile;  // absent: the application's default designs
    std::optional<std::string> family;       // a marker family instead of a designs file
    // Which designs of the list to print or check, by position (of a family: its marker ids),
    // e.g. "0-23" or "1,5,9-12"; absent: all.
    std::optional<std::string> ids;
    std::optional<std::string> outFile;  // print: required; suggest: absent = stdout

    // Printing.
    double sizeMm = 50;       // printed side of the black ring's outer edge, millimetres
    double dpi = 300;         // PNG resolution
    std::string page = "a4";  // "a4" or "letter"
    bool sheet = false;       // several markers per page
    int quietZoneCells = 1;   // white cells around the ring

    // A ChArUco board (--charuco), printed on one page; lengths in millimetres.
    int squaresX = 5;
    int squaresY = 7;
    double squareMm = 30;
    double markerMm = 15;
    std::string dictionary = "aruco:DICT_4X4_50";

    // Checking.
    bool json = false;

    // Suggesting.
    int suggestCount = 0;
    int gridSize = 0;
    std::uint64_t seed = 1;
};

// The outcome of reading the command line when there is nothing to run: help (stdout, exit 0)
// or a bad argument (one line for stderr, exit 2).
using MarkerCommandExit = CommandExit;

std::variant<MarkerOptions, MarkerCommandExit> parseMarkerCommandLine(int argc,
                                                                      const char* const* argv);

}  // namespace VelmoraTools
