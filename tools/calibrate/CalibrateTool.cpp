/*
 * Turns a command line into a camera calibration file. Each input is expanded to files, every
 * frame from them is turned grey and handed to one CharucoCalibrator, and only when all inputs are
 * read is the calibration solved, written and summed up. A failure on the way is thrown and ends
 * in the single catch of runCalibrate, which prints one line and returns 2. Writing comes after
 * solving, so a bad input or a failed calibration creates no output file.
 */
#include "CalibrateTool.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <stdexcept>

#include <CLI/CLI.hpp>
#include <opencv2/imgproc.hpp>

#include "calibration/CalibrationWriter.h"
#include "tools/common/FrameSource.h"

namespace VelmoraTools {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDescription =
    "Calibrates a camera from pictures or a video of a ChArUco board (print one with\n"
    "velmora-marker --charuco) and writes the camera matrix and distortion coefficients as\n"
    "OpenCV's FileStorage (.yml, .xml or .json), the file velmora-detect --calibration and\n"
    "velmora --calibration read. Show the board at many angles and distances, filling\n"
    "different parts of the picture; every picture must have the same size.\n";

constexpr const char* kFooter =
    "INPUT: a picture, a video (every frame) or a folder of pictures (.png, .jpg, .jpeg, .bmp,\n"
    "  .tif, .tiff, .webp, .ppm, .pgm, in name order).\n"
    "The board options must match the printed board; lengths in metres (their unit does not\n"
    "change the intrinsics).\n"
    "Prints the views used, the root-mean-square reprojection error in pixels and the\n"
    "intrinsics. Exit codes: 0 written; 2 a bad argument, an unreadable input, a board seen in\n"
    "too few pictures or an output that exists or cannot be written (one line on stderr;\n"
    "nothing is written).";

// The extension is compared in lower case, so "A.JPG" counts as a picture. A file named just
// ".png" does not, because std::filesystem sees no extension in it.
bool isPictureName(const fs::path& path) {
    static const std::set<std::string> kExtensions = {".png",  ".jpg",  ".jpeg", ".bmp", ".tif",
                                                      ".tiff", ".webp", ".ppm",  ".pgm"};
    std::string ext = path.extension().string();
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold for bytes outside ASCII.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return kExtensions.count(ext) > 0;
}

// The files an input stands for: a folder's pictures in name order, or the input itself.
std::vector<std::string> expand(const std::string& input) {
    std::error_code error;
    // Anything that is not a folder, even a path that does not exist, is passed on as it is;
    // opening it is left to forEachFrame.
    if (!fs::is_directory(input, error)) return {input};
    std::vector<std::string> files;
    // Looks at the folder's own entries only; pictures in subfolders are not picked up.
    for (const auto& entry : fs::directory_iterator(input, error)) {
        if (entry.is_regular_file(error) && isPictureName(entry.path())) {
            files.push_back(entry.path().string());
        }
    }
    if (error) throw std::runtime_error("folder '" + input + "': cannot be read");
    if (files.empty()) throw std::runtime_error("folder '" + input + "': holds no pictures");
    // Directory iteration has no fixed order, and the choice of views in calibrate() depends on
    // the order, so sorting makes runs repeatable. It is plain string order: "10.png" comes before
    // "2.png".
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::variant<CalibrateOptions, CalibrateCommandExit> parseCalibrateCommandLine(
    int argc, const char* const* argv) {
    CalibrateOptions options;
    CLI::App app(kDescription, "velmora-calibrate");
    app.footer(kFooter);
    // CLI11 writes straight into these fields, so an option left out keeps the default of its
    // struct. The defaults named in the help texts are separate copies and must be changed along
    // with them.
    app.add_option("--squares-x", options.board.squaresX, "squares across the board (default 5)");
    app.add_option("--squares-y", options.board.squaresY, "squares down the board (default 7)");
    app.add_option("--square-length", options.board.squareLength,
                   "side of a square, metres (default 0.03)");
    app.add_option("--marker-length", options.board.markerLength,
                   "side of a marker, metres (default 0.015)");
    app.add_option("--dictionary", options.board.dictionary,
                   "aruco dictionary of the markers (default aruco:DICT_4X4_50)");
    app.add_option("--max-views", options.maxViews,
                   "views used at most, evenly chosen (default 40)")
        ->check(CLI::Range(4, 500));
    app.add_option("--out", options.outFile, "calibration file to write (.yml, .xml, .json)")
        ->required()
        ->type_name("FILE");
    app.add_option("INPUT", options.inputs, "pictures, videos or folders of pictures")
        ->required()
        ->type_name("PATH");
    // A value here means that the run ends now, for help or a bad argument, and it is returned in
    // place of the options.
    if (auto exit = parseOrExit(app, argc, argv, "velmora-calibrate")) return *exit;
    return options;
}

int runCalibrate(const CalibrateOptions& options, std::ostream& out, std::ostream& err) {
    try {
        std::error_code error;
        // Checked before any picture is read, so that a long run is not wasted on a name already
        // taken. If the check itself fails, exists() returns false and the run goes on.
        if (fs::exists(options.outFile, error)) {
            throw std::runtime_error("'" + options.outFile +
                                     "' already exists; choose another --out");
        }
        CharucoCalibrator calibrator(options.board);
        int pictures = 0;
        // One buffer serves all frames, and cvtColor reuses its memory while the size stays the
        // same. That works because addView keeps corners and ids, not the picture.
        cv::Mat grey;
        for (const std::string& input : options.inputs) {
            for (const std::string& file : expand(input)) {
                forEachFrame(file, [&](const InputFrame& frame) {
                    // Counts frames rather than files, so a video adds one for each frame
                    // delivered.
                    ++pictures;
                    cv::cvtColor(frame.rgba, grey, cv::COLOR_RGBA2GRAY);
                    // addView reports a picture of another size without knowing where it came
                    // from. Rethrowing adds the file name, which for a folder is the picture
                    // itself.
                    try {
                        calibrator.addView(grey);
                    } catch (const std::invalid_argument& e) {
                        throw std::runtime_error("input '" + file + "': " + e.what());
                    }
                });
            }
        }
        // calibrate() enforces the same minimum, but testing here allows a message that also tells
        // how many pictures were read.
        if (calibrator.views() < CharucoCalibrator::kMinViews) {
            throw std::runtime_error(
                "the board was found in " + std::to_string(calibrator.views()) + " of " +
                std::to_string(pictures) + " picture(s); calibration needs at least " +
                std::to_string(CharucoCalibrator::kMinViews) +
                " views of it (check the board options against the printed board)");
        }
        const CharucoCalibrationResult result = calibrator.calibrate(options.maxViews);
        VelmoraCalibration::writeCalibrationFile(options.outFile, result.model,
                                                 result.reprojectionError);
        // Focal lengths sit on the diagonal and the principal point in the third column.
        // at<double> does no conversion, so the matrix has to hold doubles.
        const cv::Mat& k = result.model.camMatrix;
        out << "views: " << result.viewsUsed << " used, the board seen in " << calibrator.views()
            << " of " << pictures << " picture(s)\n"
            << "reprojection error: " << result.reprojectionError << " px (root mean square)\n"
            << "fx " << k.at<double>(0, 0) << " fy " << k.at<double>(1, 1) << " cx "
            << k.at<double>(0, 2) << " cy " << k.at<double>(1, 2) << "\n"
            << "wrote " << options.outFile << "\n";
        return 0;
    } catch (const std::exception& e) {
        // cv::Exception derives from std::exception, so OpenCV failures end here too. Their text
        // can span several lines, while callers are promised one.
        err << "velmora-calibrate: " << oneLine(e.what()) << '\n';
        return 2;
    }
}

int runCalibrateCommandLine(int argc, const char* const* argv, std::ostream& out,
                            std::ostream& err) {
    return runParsed(parseCalibrateCommandLine(argc, argv), out, err, runCalibrate);
}

}  // namespace VelmoraTools
