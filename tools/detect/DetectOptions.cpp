/*
 * Turns the velmora-detect command line into either a filled DetectOptions or a text with an exit
 * code. The two constants hold the help text shown before and after the option list. The parser
 * binds each option to a local or straight to a field of the result, lets CLI11 do the parsing and
 * the exclusion rules, then checks the values CLI11 has no rule for. Last, it copies into the
 * optional fields those strings whose option was really given. What is tested after the parse
 * relies on the parse having succeeded.
 */
#include "DetectOptions.h"

#include <algorithm>
#include <cmath>

#include <CLI/CLI.hpp>

namespace VelmoraTools {

namespace {

// The field list describes what detectionJsonLine writes, so a changed field must be changed here
// too. The fields "rvec", "tvec" and "held" are explained in the footer instead.
constexpr const char* kDescription =
    "Finds square markers in images and videos and prints one JSON object per image or video\n"
    "frame on stdout:\n"
    "  {\"input\": FILE, \"frame\": N, \"width\": W, \"height\": H, \"markers\": [\n"
    "    {\"id\": ID, \"design\": D, \"correctedBits\": B, \"corners\": [[x, y] x 4],\n"
    "     \"subpixelCorners\": [[x, y] x 4],\n"
    "     \"hasPose\": BOOL, \"transformation\": [[4 numbers] x 4]}, ...]}\n"
    "\"frame\" is 0 for an image and counts from 0 in a video. \"design\" is the index of the\n"
    "design that matched (of a family: the family's own marker id); designs may share an id.\n"
    "Markers are listed in the detector's order; corner 0 is the design's top-left corner,\n"
    "then clockwise. The transformation maps marker coordinates (side length 1, centre at the\n"
    "origin) to the camera frame (x right, y down, z forward); when the pose could not be\n"
    "solved \"hasPose\" is false and the transformation is all zero.\n";

// The text is fixed: defaults quoted here, such as 30 held frames, do not follow a change of the
// initialisers in DetectOptions or of the tracker's settings. The exit codes must agree with what
// runDetect returns.
constexpr const char* kFooter =
    "INPUT may be any picture OpenCV reads or any video it can play (every frame, in order).\n"
    "\n"
    "--designs FILE: {\"designs\": [{\"gridSize\": 5, \"data\": [true, false, ...]}, ...]}, data\n"
    "  row-major with gridSize * gridSize entries, true (or 1) = black cell. Without it the\n"
    "  built-in design (id 89) is looked for. Designs that share an id, or are the same after a\n"
    "  turn, are warned about on stderr, one line each.\n"
    "--family NAME: the designs of a ready-made family instead, read from its library:\n"
    "  aruco:DICT_4X4_50 .. aruco:DICT_7X7_1000, aruco:DICT_ARUCO_ORIGINAL,\n"
    "  aruco:DICT_APRILTAG_16h5 .. 36h11, apriltag:tag16h5, tag25h9, tag36h10, tag36h11.\n"
    "  \"design\" is then the marker id the family's own library gives it.\n"
    "--calibration FILE: OpenCV's calibration output (YAML, XML or JSON, optionally gzip, at most\n"
    "  1 MiB) with camera_matrix (3 x 3) and distortion_coefficients; when it also states\n"
    "  image_width and image_height, frames of another size are an error. Without it:\n"
    "  f = max(width, height), principal point at the image centre, no distortion.\n"
    "--robust: looks harder, for real cameras in ordinary rooms: dim or uneven light, small\n"
    "  or blurred markers (an adaptive threshold, smaller outlines, fitted corners). Still an\n"
    "  exact match of the designs; slower, up to about twice the time per frame.\n"
    "--track: in videos, a marker found in one frame and missed in the next (a shadow, a\n"
    "  smear) is followed there by its corners and reported again when its cells still read as\n"
    "  the same design at the same turn; a covered or vanished marker is not. Pictures: no "
    "effect.\n"
    "  A marker so held ends with \"held\": true (markers the detector found have no \"held\").\n"
    "--hold-frames N: with --track, the most frames in a row a marker is held without the\n"
    "  detector finding it; a frame where it is found again starts the count afresh. 0 = no\n"
    "  limit. Default 30, about a second of video: longer bridges longer shadows, shorter lets\n"
    "  go sooner of a marker the detector no longer finds.\n"
    "--max-correction-bits N: also accept a marker whose cells differ from exactly one design in\n"
    "  up to N cells while every other design differs in at least half the set's least distance\n"
    "  (rounded up; \"correctedBits\" says how many; grids up to 8 x 8). Default 0: exact match.\n"
    "--marker-length METRES: the printed side of the markers (outer edge of the black ring);\n"
    "  translations (the transformation's and \"tvec\") are then in metres. Default 1: in sides.\n"
    "\"rvec\" and \"tvec\" are the pose as cv::solvePnP gives it for the corners in design order\n"
    "  (null without a pose); OpenCV aruco's marker frame has y up and z out of the marker: its\n"
    "  rotation is R(rvec) * diag(1, -1, -1), with the same tvec.\n"
    "\"subpixelCorners\": the refined corners, in the same order, that \"corners\" truncates; the\n"
    "  pose of --robust is solved from them.\n"
    "--progress: a progress line on stderr for every video, also when stderr is no terminal (one\n"
    "  line per tenth); without it the line shows only on a terminal. --no-progress: never.\n"
    "--annotate DIR: writes every input (each video frame, numbered) as PNG into DIR with the\n"
    "  markers outlined and their ids; DIR is created if missing; an input is never overwritten.\n"
    "\n"
    "Exit codes: 0 all inputs processed; 2 a bad argument, an unreadable designs or calibration\n"
    "file (nothing processed), or an input that could not be read or annotated (the other inputs\n"
    "are still processed). Every error is one line on stderr naming the file and the problem.";

}  // namespace

// CLI11 keeps references to the bound variables and writes to them during the parse, so the locals
// and `options` have to be declared before the options that use them and live until the parse is
// over.
std::variant<DetectOptions, CommandLineExit> parseDetectCommandLine(int argc,
                                                                    const char* const* argv) {
    DetectOptions options;
    // Plain strings take the arguments first because the fields are optionals: whether an option
    // was given is asked of the option itself, not judged from its text being empty.
    std::string designs;
    std::string family;
    std::string calibration;
    std::string annotate;
    CLI::App app(kDescription, "velmora-detect");
    app.footer(kFooter);
    // The option pointers are kept for two uses: naming the option in a rule of another one, and
    // testing after the parse whether it was given.
    auto* designsOption =
        app.add_option("--designs", designs, "JSON file of marker designs")->type_name("FILE");
    // Giving both --designs and --family is a parse error. runDetect counts on this, because there
    // a family would replace designs already read from a file.
    auto* familyOption =
        app.add_option("--family", family, "marker family, e.g. aruco:DICT_6X6_250")
            ->type_name("NAME")
            ->excludes(designsOption);
    auto* calibrationOption =
        app.add_option("--calibration", calibration, "camera calibration file")->type_name("FILE");
    auto* annotateOption =
        app.add_option("--annotate", annotate, "directory for annotated pictures")
            ->type_name("DIR");
    app.add_flag("--robust", options.robust, "robust detection for dim, uneven light");
    auto* trackOption =
        app.add_flag("--track", options.track, "videos: hold markers across frames");
    // Without --track this option is a parse error rather than being silently ignored. When it is
    // absent, holdFrames keeps the tracker's own default from the initialiser in DetectOptions.
    auto* holdOption =
        app.add_option("--hold-frames", options.holdFrames,
                       "with --track: most frames a marker is held in a row (default 30)")
            ->type_name("N")
            ->needs(trackOption);
    bool progress = false;
    bool noProgress = false;
    // The two progress flags exclude each other, so at most one of the assignments after the parse
    // takes effect.
    auto* progressOption =
        app.add_flag("--progress", progress, "progress of videos on stderr, even to a file");
    app.add_flag("--no-progress", noProgress, "no progress line, even on a terminal")
        ->excludes(progressOption);
    // The range is checked during the parse: 0 and 32 pass, -1 and 33 are refused.
    app.add_option("--max-correction-bits", options.maxCorrectionBits,
                   "cells a marker may differ from its design (default 0)")
        ->type_name("N")
        ->check(CLI::Range(0, 32));
    auto* lengthOption =
        app.add_option("--marker-length", options.markerLength, "printed marker side, metres")
            ->type_name("METRES");
    // Binding to a vector accepts several inputs and keeps their order; at least one is required.
    app.add_option("INPUT", options.inputs, "image or video files")->required()->type_name("FILE");
    // Help and parse errors leave here. Everything below may assume that the variables hold parsed
    // values.
    if (auto exit = parseOrExit(app, argc, argv, "velmora-detect")) return *exit;
    // The finite test is needed besides the sign test because infinity is greater than 0. Zero,
    // negative numbers, infinity and NaN all end with exit code 2; the default of 1 is not tested.
    if (*lengthOption && !(std::isfinite(options.markerLength) && options.markerLength > 0)) {
        return CommandLineExit{"velmora-detect: --marker-length " +
                                   lengthOption->as<std::string>() +
                                   " is not a positive length in metres (see --help)",
                               2};
    }
    // Zero passes since it means no limit; -1, for example, ends with exit code 2.
    if (*holdOption && options.holdFrames < 0) {
        return CommandLineExit{"velmora-detect: --hold-frames " + holdOption->as<std::string>() +
                                   " is not a count of frames (0 = no limit; see --help)",
                               2};
    }
    // With neither flag the field stays Auto, and runDetect decides by whether stderr is a
    // terminal.
    if (progress) options.progress = DetectOptions::Progress::Always;
    if (noProgress) options.progress = DetectOptions::Progress::Never;
    // An option that was not given leaves its field empty, which runDetect reads as "use the
    // default" or "do not do this".
    if (*designsOption) options.designsFile = designs;
    if (*familyOption) options.family = family;
    if (*calibrationOption) options.calibrationFile = calibration;
    if (*annotateOption) options.annotateDir = annotate;
    return options;
}

}  // namespace VelmoraTools
