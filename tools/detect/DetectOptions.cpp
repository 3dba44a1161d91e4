#include "DetectOptions.h"

#include <algorithm>

#include <CLI/CLI.hpp>

namespace VelmoraTools {

namespace {

constexpr const char* kDescription =
    "Finds square markers in images and videos and prints one JSON object per image or video\n"
    "frame on stdout:\n"
    "  {\"input\": FILE, \"frame\": N, \"width\": W, \"height\": H, \"markers\": [\n"
    "    {\"id\": ID, \"corners\": [[x, y] x 4], \"transformation\": [[4 numbers] x 4]}, ...]}\n"
    "\"frame\" is 0 for an image and counts from 0 in a video. Markers are listed in the\n"
    "detector's order; corner 0 is the design's top-left corner, then clockwise. The\n"
    "transformation maps marker coordinates (side length 1, centre at the origin) to the\n"
    "camera frame (x right, y down, z forward).\n";

constexpr const char* kFooter =
    "INPUT may be any picture OpenCV reads or any video it can play (every frame, in order).\n"
    "\n"
    "--designs FILE: {\"designs\": [{\"gridSize\": 5, \"data\": [true, false, ...]}, ...]}, data\n"
    "  row-major with gridSize * gridSize entries, true (or 1) = black cell. Without it the\n"
    "  built-in design (id 89) is looked for.\n"
    "--calibration FILE: OpenCV's calibration output (YAML, XML or JSON, optionally gzip, at most\n"
    "  1 MiB) with camera_matrix (3 x 3) and distortion_coefficients; when it also states\n"
    "  image_width and image_height, frames of another size are an error. Without it:\n"
    "  f = max(width, height), principal point at the image centre, no distortion.\n"
    "--robust: looks harder, for real cameras in ordinary rooms: dim or uneven light, small\n"
    "  or blurred markers (an adaptive threshold, smaller outlines, fitted corners). Still an\n"
    "  exact match of the designs; slower, up to about twice the time per frame.\n"
    "--annotate DIR: writes every input (each video frame, numbered) as PNG into DIR with the\n"
    "  markers outlined and their ids; DIR is created if missing; an input is never overwritten.\n"
    "\n"
    "Exit codes: 0 all inputs processed; 2 a bad argument, an unreadable designs or calibration\n"
    "file (nothing processed), or an input that could not be read or annotated (the other inputs\n"
    "are still processed). Every error is one line on stderr naming the file and the problem.";

std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

std::variant<DetectOptions, CommandLineExit> parseDetectCommandLine(int argc,
                                                                    const char* const* argv) {
    DetectOptions options;
    std::string designs;
    std::string calibration;
    std::string annotate;
    CLI::App app(kDescription, "velmora-detect");
    app.footer(kFooter);
    auto* designsOption =
        app.add_option("--designs", designs, "JSON file of marker designs")->type_name("FILE");
    auto* calibrationOption =
        app.add_option("--calibration", calibration, "camera calibration file")->type_name("FILE");
    auto* annotateOption =
        app.add_option("--annotate", annotate, "directory for annotated pictures")
            ->type_name("DIR");
    app.add_flag("--robust", options.robust, "robust detection for dim, uneven light");
    app.add_option("INPUT", options.inputs, "image or video files")->required()->type_name("FILE");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return CommandLineExit{app.help(), 0};
    } catch (const CLI::CallForAllHelp&) {
        return CommandLineExit{app.help("", CLI::AppFormatMode::All), 0};
    } catch (const CLI::ParseError& e) {
        return CommandLineExit{"velmora-detect: " + oneLine(e.what()) + " (see --help)", 2};
    }
    if (*designsOption) options.designsFile = designs;
    if (*calibrationOption) options.calibrationFile = calibration;
    if (*annotateOption) options.annotateDir = annotate;
    return options;
}

}  // namespace VelmoraTools
