/*
 * Turns argv into a LaunchOptions that the rest of the launcher can use without checking its
 * syntax again. CLI11 fills the simple fields directly, while camera, size, orientation and
 * presses are first collected as plain text and converted once parsing has succeeded. Range checks
 * and rules between options come after the parse too, and are skipped when help is asked for. Each
 * rejected value surfaces as a UsageError, so the caller has a single type to catch for a bad
 * command line.
 */
#include "app/LaunchOptions.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>

namespace VelmoraApp {
namespace {

// Tries the exact words first, then the prefixed forms, whose remainder becomes the argument.
// Whether the device or the video exists is not checked here; that shows when the camera is
// created.
CameraChoice ParseCamera(const std::string& text) {
    CameraChoice choice;
    if (text == "auto") return choice;
    if (text == "sim") {
        choice.kind = CameraChoice::Kind::Synthetic;
        return choice;
    }
    if (text == "v4l2" || text.rfind("v4l2:", 0) == 0) {
        choice.kind = CameraChoice::Kind::V4L2;
        // The prefix "v4l2:" is 5 characters long, so "v4l2:/dev/video2" gives "/dev/video2",
        // while "v4l2" and "v4l2:" both give an empty argument, meaning the first device found.
        choice.argument = text.size() > 5 ? text.substr(5) : "";
        return choice;
    }
    // A bare "file:" fails the length test and falls through to the error, since a video needs a
    // path.
    if (text.rfind("file:", 0) == 0 && text.size() > 5) {
        choice.kind = CameraChoice::Kind::File;
        choice.argument = text.substr(5);
        return choice;
    }
    throw UsageError("--camera: expected auto, sim, v4l2[:DEVICE] or file:PATH, got '" + text +
                     "'");
}

// Splits at the first x: "1280x720" has it at index 4, giving 1280 and 720. The options are
// written only after both halves pass, so a bad text leaves them untouched.
void ParseSize(const std::string& text, LaunchOptions& options) {
    const auto x = text.find('x');
    int w = 0, h = 0;
    // Requires at least one character on each side of the x. The npos test has to come first,
    // because npos + 1 wraps round to 0 and would pass the last comparison.
    bool ok = x != std::string::npos && x > 0 && x + 1 < text.size();
    if (ok) {
        const char* begin = text.data();
        auto [pw, ew] = std::from_chars(begin, begin + x, w);
        auto [ph, eh] = std::from_chars(begin + x + 1, begin + text.size(), h);
        // The end pointers prove that each half was consumed whole: "1280x720p" stops before the p
        // and is rejected, as is "1280x720x2" at its second x. A number too big for an int sets
        // the error code, and a negative one fails the lower bound.
        ok = ew == std::errc() && eh == std::errc() && pw == begin + x &&
             ph == begin + text.size() && w > 0 && h > 0 && w <= 16384 && h <= 16384;
    }
    if (!ok)
        throw UsageError("--size: expected WIDTHxHEIGHT in pixels (1..16384), got '" + text + "'");
    options.width = w;
    options.height = h;
}

}  // namespace

LaunchOptions ParseLaunchOptions(int argc, const char* const* argv) {
    LaunchOptions options;
    CLI::App app{
        "velmora: marker-based augmented reality. Opens the menu (or --screen) in a window, or "
        "offscreen with --headless.",
        "velmora"};
    app.set_help_flag();  // handled below, so that help never exits the process from inside
    bool help = false;
    // Texts that need a conversion after the parse. The preset "auto" means ParseCamera has a
    // valid word even without --camera; the empty ones mean not given.
    std::string camera = "auto", size, orientation;
    std::vector<std::string> presses;
    app.add_flag("-h,--help", help, "Print this help and exit");
    app.add_option("--screen", options.screen,
                   "Screen to open: VelmoraSample (menu), Texture2DVelmoraSample, "
                   "WebCamVelmoraSample, GyroSensorVelmoraSample, ShowARMarker, ShowLicense");
    app.add_option("--camera", camera,
                   "auto (first V4L2 webcam, else the synthetic camera), sim, v4l2[:DEVICE], "
                   "file:PATH (a video played as a camera)");
    app.add_option("--front-facing", options.frontFacing,
                   "Name of a V4L2 camera that faces the user (repeatable)");
    app.add_option("--picture", options.picture,
                   "Picture for the still-image screen (any image OpenCV reads)");
    auto* designsOption = app.add_option(
        "--designs", options.designs, "Designs file (JSON) replacing the scenes' marker designs");
    // Excluding the designs option makes the parse fail when both are given, so LoadDesigns never
    // has to choose between them for a parsed command line.
    app.add_option("--family", options.family,
                   "Marker family replacing the scenes' designs, e.g. aruco:DICT_4X4_50 or "
                   "apriltag:tag36h11 (objects are matched by id)")
        ->excludes(designsOption);
    app.add_option("--calibration", options.calibration,
                   "Camera calibration (velmora-calibrate's file) for the AR screens instead of "
                   "f = max(width, height)");
    app.add_option("--size", size, "Screen size WIDTHxHEIGHT in pixels (default 1280x720)");
    app.add_option("--orientation", orientation,
                   "Portrait, PortraitUpsideDown, LandscapeLeft or LandscapeRight");
    app.add_flag("--headless", options.headless,
                 "Render offscreen (no display needed), 1/30 s of scene time per frame");
    app.add_option("--frames", options.frames,
                   "Frames to run (headless default 1; 3 on the live-camera screens, their first "
                   "picture with its objects; 2 on ShowARMarker; in a window, stop after N "
                   "frames)");
    app.add_option("--press", presses, "Press the button LABEL before frame FRAME (LABEL@FRAME)");
    app.add_option("--screenshot", options.screenshot, "Write the last frame as PNG");
    app.add_flag(
        "--robust", options.robust,
        "Robust detection on every AR screen: dim or uneven light, small or blurred markers");
    app.add_flag("--smooth", options.smooth,
                 "Live screens: steady each marker's pose over the frames (less jitter at rest, "
                 "little lag in motion); off by default");
    app.add_flag("--track", options.track,
                 "Live screens: a marker missed in a frame (a shadow, a smear) is followed from "
                 "the last frame and kept while its cells still read as its design; off by "
                 "default");
    // The dependency is looked up by name among the options already added, so --track has to be
    // registered before this one.
    app.add_option("--hold-frames", options.holdFrames,
                   "With --track: the most frames in a row a marker is held without the detector "
                   "finding it (default 30, about a second; 0 = no limit)")
        ->type_name("N")
        ->needs("--track");
    app.add_option("--max-correction-bits", options.maxCorrectionBits,
                   "Accept markers up to N cells off their design (default 0: exact match)")
        ->check(CLI::Range(0, 32));
    app.add_option("--marker-length", options.markerLength,
                   "The printed marker's side in metres: translations and objects in metres on "
                   "every AR screen (default: one unit per marker side)");
    app.add_flag("--move-ar-camera", options.moveARCamera,
                 "Camera mode: move the AR camera instead of the objects. Only the first "
                 "marker found counts, and only when it shows the first design: otherwise "
                 "nothing is shown");
    app.add_option("--fps", options.fps,
                   "Window: frames per second at most (default 60; 0 = no cap). Without vsync "
                   "(software GL, virtual displays) this keeps the loop from using whole cores");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Converted so that main treats it as a usage error with exit code 2 rather than as a
        // general failure with 1.
        throw UsageError(e.what());
    }
    // Reached only after a successful parse, so a malformed option next to --help is still
    // reported as an error. The checks below do not apply to a help request.
    if (help) {
        options.help = true;
        options.helpText = app.help();
        return options;
    }
    // Tells an explicit "--frames 1" from the default of 1. Without the option, main picks the
    // count by screen when headless and sets no limit in a window.
    options.framesGiven = app.count("--frames") > 0;
    if (options.framesGiven && options.frames < 1) {
        throw UsageError("--frames: expected a positive number of frames");
    }
    // Written as a negated range so that NaN is refused: every comparison with it is false,
    // whereas "fps < 0 || fps > 1000" would let it through.
    if (!(options.fps >= 0.0 && options.fps <= 1000.0)) {
        throw UsageError("--fps: expected 0 (no cap) to 1000 frames per second");
    }
    if (options.markerLength && !(std::isfinite(*options.markerLength) &&
                                  *options.markerLength > 0.0 && *options.markerLength < 1e6)) {
        throw UsageError(
            "--marker-length: expected the marker's side in metres, above 0 and below 1e6");
    }
    if (options.holdFrames && *options.holdFrames < 0) {
        throw UsageError("--hold-frames: expected 0 (no limit) or more frames");
    }
    options.camera = ParseCamera(camera);
    // Without a size, width and height stay absent and main falls back to its defaults.
    if (!size.empty()) ParseSize(size, options);
    if (!orientation.empty()) {
        options.orientation = Velmora::ParseOrientation(orientation);
        // An unrecognised name comes back as an empty optional, which must not be mistaken for the
        // option being absent.
        if (!options.orientation) {
            throw UsageError(
                "--orientation: expected Portrait, PortraitUpsideDown, LandscapeLeft "
                "or LandscapeRight, got '" +
                orientation + "'");
        }
    }
    for (const auto& press : presses) {
        try {
            options.presses.push_back(Velmora::ParseScriptedPress(press));
        } catch (const std::invalid_argument& e) {
            throw UsageError(std::string("--press: ") + e.what());
        }
    }
    // Only main's headless loop plays scripted presses; in a window they would be silently
    // ignored, so the combination is refused.
    if (!options.presses.empty() && !options.headless) {
        throw UsageError("--press needs --headless");
    }
    return options;
}

}  // namespace VelmoraApp
