// velmora-detect run as a user runs it: files in, JSON lines and exit codes out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "ToolRun.h"
#include "detection/BuiltInDesign.h"
#include "detection/DesignCheck.h"
#include "detection/MarkerFamilies.h"
#include "tests/support/DesignRows.h"
#include "tests/support/MarkerScene.h"
#include "tests/support/TempDir.h"
#include "tools/detect/Annotation.h"

namespace {

using nlohmann::json;
using testing::HasSubstr;
using VelmoraTest::Pose;
using VelmoraTest::TempDir;
using VelmoraToolsTest::runDetect;

// Size shared by the drawn frames, the default camera and the video writers; a writer takes only
// frames of the size it was opened with.
const cv::Size kSize(640, 480);

OpenCVVelmora::MarkerDesign builtIn() { return OpenCVVelmora::builtInDesign(); }

// A 4 x 4 design of the bundled set, id 14.
OpenCVVelmora::MarkerDesign fourByFour() {
    // One string per row, with '1' for a true entry: "1001" is the row true, false, false, true in
    // the designs file written further down.
    return VelmoraTest::designOf({"1001", "0110", "0011", "1010"});
}

// Focal length 640 pixels. A marker of side 1 at distance 6 is thus about 640 / 6 = 107 pixels
// wide. Tests that run the tool without a calibration file still expect distance 6, so they depend
// on the tool assuming the same focal length.
cv::Mat defaultCamera() { return VelmoraTest::cameraMatrix(640, kSize); }

// Draws the markers in list order onto a fresh background; an empty list gives a frame without
// markers.
cv::Mat frameWith(const std::vector<std::pair<OpenCVVelmora::MarkerDesign, Pose>>& markers) {
    cv::Mat frame = VelmoraTest::gradientBackground(kSize);
    for (const auto& [design, pose] : markers)
        VelmoraTest::drawDesign(frame, design, pose, defaultCamera());
    return frame;
}

// Counts line ends, so a message that lacks its final newline is counted as no line.
std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Corners of the output within two pixels of the corners drawn, in the same order.
void expectCorners(const json& marker, const VelmoraTest::Quad& drawn) {
    // A failed ASSERT in a helper leaves only the helper; the calling test runs on, marked as
    // failed.
    ASSERT_EQ(marker["corners"].size(), 4u);
    for (int k = 0; k < 4; ++k) {
        const json& c = marker["corners"][k];
        ASSERT_TRUE(c[0].is_number_integer() && c[1].is_number_integer()) << c;
        // Corner k is compared with drawn corner k, so the right four points starting at the wrong
        // one fail. Two pixels leave room for detection error and for the loss of the fraction in
        // integer corners.
        EXPECT_NEAR(c[0].get<int>(), drawn[k].x, 2.0) << "corner " << k;
        EXPECT_NEAR(c[1].get<int>(), drawn[k].y, 2.0) << "corner " << k;
    }
}

// Indexes without any check of bounds, so the caller must first have asserted that the marker
// exists.
double element(const json& marker, int row, int col) {
    return marker["transformation"][row][col].get<double>();
}

// A calibration file with focal length `focal` for frames of `size`, no distortion; with
// `withImageSize` it also names the frame size it was made for.
std::filesystem::path writeCalibration(const TempDir& dir, double focal, cv::Size size,
                                       bool withImageSize = false) {
    const auto path = dir / "camera.yml";
    // The file is complete only once fs is destroyed, which happens on return, before the caller
    // uses the path. The name is fixed, so a second call for the same directory replaces the first
    // calibration.
    cv::FileStorage fs(path.string(), cv::FileStorage::WRITE);
    if (withImageSize) fs << "image_width" << size.width << "image_height" << size.height;
    fs << "camera_matrix" << VelmoraTest::cameraMatrix(focal, size);
    fs << "distortion_coefficients" << cv::Mat(cv::Mat::zeros(5, 1, CV_64F));
    return path;
}

// The parameter is the marker's roll in degrees.
class DetectPicture : public testing::TestWithParam<double> {};

TEST_P(DetectPicture, PrintsOneLineWithIdCornersInDesignOrderAndPose) {
    TempDir dir;
    const double roll = GetParam();
    const Pose pose = VelmoraTest::facingPose(6.0, roll);
    const auto file = dir / "marker.png";
    VelmoraToolsTest::writeRgba(file, frameWith({{builtIn(), pose}}));

    const auto result = runDetect({file.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // A plain run must leave stderr empty, with neither warnings nor progress.
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(result.lines.size(), 1u) << result.out;
    EXPECT_EQ(result.otherLines, 0);
    const json& line = result.lines[0];
    EXPECT_EQ(line["input"], file.string());
    EXPECT_EQ(line["frame"], 0);
    EXPECT_EQ(line["width"], 640);
    EXPECT_EQ(line["height"], 480);
    ASSERT_EQ(line["markers"].size(), 1u) << line;
    const json& marker = line["markers"][0];
    EXPECT_EQ(marker["id"], 89);
    expectCorners(marker, VelmoraTest::projectCorners(pose, defaultCamera()));

    ASSERT_EQ(marker["transformation"].size(), 4u);
    // The row sizes are asserted before element() reads from them unchecked.
    for (int r = 0; r < 4; ++r) ASSERT_EQ(marker["transformation"][r].size(), 4u);
    EXPECT_EQ(marker["transformation"][3], json::array({0, 0, 0, 1}));
    EXPECT_EQ(marker["hasPose"], true);
    // Marker frame to camera frame: the x axis turned by the roll, t(2) = f / side = 6.
    const double rad = roll * CV_PI / 180.0;
    // The first column of the rotation is (cos, sin) of the roll: (1, 0) at 0 degrees, (0, 1) at
    // 90 and about (-0.84, -0.54) at 213. A rotation in the wrong direction would change the sign
    // of the second value.
    EXPECT_NEAR(element(marker, 0, 0), std::cos(rad), 0.05);
    EXPECT_NEAR(element(marker, 1, 0), std::sin(rad), 0.05);
    EXPECT_NEAR(element(marker, 2, 2), 1.0, 0.05);
    EXPECT_NEAR(element(marker, 2, 3), 6.0, 0.2);
}

// Roll 0 alone would also pass if corners were reported from the top left of the picture. 90 and
// 213 degrees move the design's first corner elsewhere, so they prove that the order follows the
// design.
INSTANTIATE_TEST_SUITE_P(Rolls, DetectPicture, testing::Values(0.0, 90.0, 213.0));

TEST(DetectTool, DesignsFileReplacesTheBuiltInDesign) {
    TempDir dir;
    // An offset of 1.4 at distance 6 is 640 * 1.4 / 6, about 149 pixels, so the centres lie near x
    // = 171 and x = 469. Markers about 107 pixels wide stay clear of each other at any roll.
    const Pose left = VelmoraTest::facingPose(6.0, 20.0, 0, 0, -1.4, 0);
    const Pose right = VelmoraTest::facingPose(6.0, -35.0, 0, 0, 1.4, 0);
    const auto file = dir / "two.png";
    VelmoraToolsTest::writeRgba(file, frameWith({{builtIn(), left}, {fourByFour(), right}}));
    const auto designs = dir.write("designs.json", R"({"designs": [{"gridSize": 4, "data":
        [true, false, false, true, false, true, true, false, false, false, true, true,
         true, false, true, false]}]})");

    const auto withFile = runDetect({"--designs", designs.string(), file.string()});
    ASSERT_EQ(withFile.exitCode, 0) << withFile.err;
    ASSERT_EQ(withFile.lines.size(), 1u);
    // One marker, not two: the built-in design on the left is no longer looked for once a designs
    // file is given.
    ASSERT_EQ(withFile.lines[0]["markers"].size(), 1u) << withFile.out;
    EXPECT_EQ(withFile.lines[0]["markers"][0]["id"], 14);
    expectCorners(withFile.lines[0]["markers"][0],
                  VelmoraTest::projectCorners(right, defaultCamera()));

    // The same picture without the file shows that the left marker could be found all along, so
    // its absence above comes from the option.
    const auto without = runDetect({file.string()});
    ASSERT_EQ(without.exitCode, 0) << without.err;
    ASSERT_EQ(without.lines[0]["markers"].size(), 1u) << without.out;
    EXPECT_EQ(without.lines[0]["markers"][0]["id"], 89);
}

TEST(DetectTool, RobustFindsTheMarkerOfADimPicture) {
    TempDir dir;
    const Pose pose = VelmoraTest::facingPose(6.0, 25.0);
    cv::Mat frame = frameWith({{builtIn(), pose}});
    // Scaling by 0.3 brings even a value of 255 down to about 76.
    frame.convertTo(frame, -1, 0.3);  // every pixel below the fixed threshold
    const auto file = dir / "dim.png";
    VelmoraToolsTest::writeRgba(file, frame);

    const auto classic = runDetect({file.string()});
    ASSERT_EQ(classic.exitCode, 0) << classic.err;
    // at(0) throws when the tool printed no line, which fails the test, where [0] would read past
    // the end. An empty marker list is still a successful run with a line of its own.
    EXPECT_TRUE(classic.lines.at(0)["markers"].empty()) << classic.out;

    const auto robust = runDetect({"--robust", file.string()});
    ASSERT_EQ(robust.exitCode, 0) << robust.err;
    ASSERT_EQ(robust.lines.at(0)["markers"].size(), 1u) << robust.out;
    EXPECT_EQ(robust.lines[0]["markers"][0]["id"], 89);
    const VelmoraTest::Quad drawn = VelmoraTest::projectCorners(pose, defaultCamera());
    expectCorners(robust.lines[0]["markers"][0], drawn);
    // The refined corners, which the integer ones truncate, in the same order.
    const json& marker = robust.lines[0]["markers"][0];
    ASSERT_EQ(marker["subpixelCorners"].size(), 4u) << marker;
    for (int k = 0; k < 4; ++k) {
        const double x = marker["subpixelCorners"][k][0].get<double>();
        const double y = marker["subpixelCorners"][k][1].get<double>();
        EXPECT_NEAR(x, drawn[k].x, 1.0) << "corner " << k;
        EXPECT_NEAR(y, drawn[k].y, 1.0) << "corner " << k;
        // The cast drops the fraction, so a refined x of 212.9 must go with the integer corner
        // 212, not 213. This ties the two fields exactly, while the checks above allow a
        // tolerance.
        EXPECT_EQ(static_cast<int>(x), marker["corners"][k][0].get<int>()) << "corner " << k;
        EXPECT_EQ(static_cast<int>(y), marker["corners"][k][1].get<int>()) << "corner " << k;
    }
}

TEST(DetectTool, CalibrationFileSetsTheIntrinsics) {
    TempDir dir;
    const auto file = dir / "marker.png";
    VelmoraToolsTest::writeRgba(file, frameWith({{builtIn(), VelmoraTest::facingPose(6.0)}}));
    // Twice the focal length: the same picture shows a marker twice as far away.
    const auto calibration = writeCalibration(dir, 1280, kSize);

    const auto result = runDetect({"--calibration", calibration.string(), file.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(result.lines.at(0)["markers"].size(), 1u);
    // Distance is focal length * side / width in pixels: 1280 / 107 is about 12, against 6 with
    // the default 640. The tolerance doubles with the distance.
    EXPECT_NEAR(element(result.lines[0]["markers"][0], 2, 3), 12.0, 0.4);
}

TEST(DetectTool, AFocalLengthThatOverflowsThePoseReportsNoPose) {
    TempDir dir;
    const auto file = dir / "marker.png";
    VelmoraToolsTest::writeRgba(file, frameWith({{builtIn(), VelmoraTest::facingPose(6.0)}}));
    // 1e299 is a finite double and can be read from the file, but its square, 1e598, is beyond the
    // largest double of about 1.8e308.
    const auto calibration = writeCalibration(dir, 1e299, kSize);

    const auto result = runDetect({"--calibration", calibration.string(), file.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(result.lines.at(0)["markers"].size(), 1u);
    const json& marker = result.lines[0]["markers"][0];
    EXPECT_EQ(marker["hasPose"], false);
    // The marker is still reported, with a matrix of zeros in place of its pose. json(4, row)
    // builds an array of four copies of the row, giving 4 x 4. Readers of the output must look at
    // hasPose before using the matrix.
    EXPECT_EQ(marker["transformation"], json(4, json::array({0, 0, 0, 0}))) << marker;
}

TEST(DetectTool, FramesOfAnotherSizeThanCalibratedAreAnError) {
    TempDir dir;
    const auto file = dir / "marker.png";
    VelmoraToolsTest::writeRgba(file, frameWith({}));
    // The last argument writes the frame size into the file, which gives the tool something to
    // compare: 1280 x 720 there against the picture's 640 x 480.
    const auto calibration = writeCalibration(dir, 1280, {1280, 720}, true);

    const auto result = runDetect({"--calibration", calibration.string(), file.string()});
    EXPECT_EQ(result.exitCode, 2);
    // No result line is printed for the mismatched picture, not even one with an empty marker
    // list.
    EXPECT_TRUE(result.lines.empty());
    EXPECT_EQ(lineCount(result.err), 1u) << result.err;
    EXPECT_THAT(result.err, HasSubstr("'" + file.string() + "': frame size 640 x 480 differs"));
}

TEST(DetectTool, VideoGivesOneLinePerFrameInOrder) {
    TempDir dir;
    const auto file = dir / "clip.avi";
    const std::vector<double> rolls{0.0, 30.0, 75.0};
    {
        // The enclosing block destroys the writer before the tool runs. Only then is the video
        // finished and its file closed.
        cv::VideoWriter writer(file.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0,
                               kSize);
        ASSERT_TRUE(writer.isOpened());
        for (double roll : rolls) {
            cv::Mat bgr;
            // The frames are drawn in RGBA, while the writer takes three channels in BGR order.
            cv::cvtColor(frameWith({{builtIn(), VelmoraTest::facingPose(6.0, roll)}}), bgr,
                         cv::COLOR_RGBA2BGR);
            writer.write(bgr);
        }
    }
    const auto result = runDetect({file.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Asserted, not just expected, because the loop below indexes one output line per roll.
    ASSERT_EQ(result.lines.size(), rolls.size()) << result.out;
    for (std::size_t i = 0; i < rolls.size(); ++i) {
        const json& line = result.lines[i];
        EXPECT_EQ(line["input"], file.string());
        // Frames are counted from 0 in the JSON output.
        EXPECT_EQ(line["frame"], i);
        ASSERT_EQ(line["markers"].size(), 1u) << line;
        EXPECT_EQ(line["markers"][0]["id"], 89);
        expectCorners(
            line["markers"][0],
            VelmoraTest::projectCorners(VelmoraTest::facingPose(6.0, rolls[i]), defaultCamera()));
    }
}

// An MJPG .avi of `rgbaFrames` at 10 frames per second.
void writeVideo(const std::filesystem::path& file, const std::vector<cv::Mat>& rgbaFrames) {
    // The writer is local, so the video is finished when the function returns. If it cannot be
    // opened, only this helper returns early and the calling test runs on, already failed. Frames
    // must have the size kSize.
    cv::VideoWriter writer(file.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0, kSize);
    ASSERT_TRUE(writer.isOpened());
    cv::Mat bgr;
    for (const cv::Mat& rgba : rgbaFrames) {
        cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
        writer.write(bgr);
    }
}

TEST(DetectTool, ProgressOfAVideoOnStderrWhenAskedOrOnATerminal) {
    TempDir dir;
    const auto file = dir / "clip.avi";
    const cv::Mat frame = frameWith({{builtIn(), VelmoraTest::facingPose(6.0)}});
    writeVideo(file, {frame, frame, frame});
    // The tests' stderr is a pipe, no terminal: quiet unless asked.
    const auto quiet = runDetect({file.string()});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    const auto shown = runDetect({"--progress", file.string()});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.lines.size(), 3u);
    // Progress counts frames from 1, unlike the "frame" field of the JSON lines: 1 of 3 is 33 %
    // and the last frame reaches 100 %.
    EXPECT_THAT(shown.err, HasSubstr(file.string() + ": frame 1 of 3 (33 %)\n"));
    EXPECT_THAT(shown.err, HasSubstr(file.string() + ": frame 3 of 3 (100 %)\n"));
    // The two options contradict each other, which counts as a bad argument instead of the later
    // one winning.
    const auto both = runDetect({"--progress", "--no-progress", file.string()});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_EQ(lineCount(both.err), 1u) << both.err;
}

TEST(DetectTool, AVideoCutOffIsReportedAfterTheFramesItHeld) {
    TempDir dir;
    const auto file = dir / "clip.avi";
    writeVideo(file,
               std::vector<cv::Mat>(20, frameWith({{builtIn(), VelmoraTest::facingPose(6.0)}})));
    // Cutting the file in half takes frames from its end but leaves the header at its start, which
    // still announces 20 frames. That difference is what the tool has to notice.
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);

    const auto result = runDetect({file.string()});
    EXPECT_EQ(result.exitCode, 2);
    // How many frames survive the cut depends on their encoded size, so only bounds are given. The
    // message below must name the same number of frames as lines were printed.
    EXPECT_GT(result.lines.size(), 2u);
    EXPECT_LT(result.lines.size(), 20u);
    EXPECT_EQ(lineCount(result.err), 1u) << result.err;
    EXPECT_THAT(result.err, HasSubstr("'" + file.string() + "': video ended early: " +
                                      std::to_string(result.lines.size()) + " of 20 frames read"));
}

// A shadow falls over the marker's right half for two frames: the detector alone loses it
// there, --track holds it (and says so), for one frame only with --hold-frames 1; when the
// marker is then covered, none reports it.
TEST(DetectTool, TrackHoldsAShadowedMarkerOfAVideoAndNotACoveredOne) {
    TempDir dir;
    const auto file = dir / "clip.avi";
    const cv::Mat background = VelmoraTest::clutterBackground(kSize, 5);
    std::vector<cv::Mat> frames;
    enum Shot { Sharp, Shadowed, Covered };
    // The order matters: the first sharp frame gives the tracker something to hold, two shadowed
    // frames tell a hold limit of 1 from a longer one, and the sharp frame after them is found
    // afresh just before the marker is covered.
    const std::vector<Shot> shots = {Sharp, Shadowed, Shadowed, Sharp, Covered};
    for (std::size_t f = 0; f < shots.size(); ++f) {
        // The marker also moves from frame to frame: the roll goes from 10 to 14 degrees and the
        // sideways offset from -1.0 to -0.8.
        const Pose pose = VelmoraTest::facingPose(6.0, 10.0 + f, 15, -10, -1.0 + 0.05 * f);
        const VelmoraTest::Quad q = VelmoraTest::projectCorners(pose, defaultCamera());
        // A copy per frame is needed: the background must stay clean for the next pass, and the
        // frames kept in the list must not share pixels.
        cv::Mat frame = background.clone();
        VelmoraTest::drawDesignAt(frame, builtIn(), q);
        const int middle = static_cast<int>((q[0].x + q[1].x + q[2].x + q[3].x) / 4);
        // shade is a view of the frame, from the marker's mean corner x to the right edge.
        // convertTo keeps its type and size, so the darker values are written straight into the
        // frame and nothing has to be copied back.
        cv::Mat shade = frame.colRange(middle, kSize.width);
        if (shots[f] == Shadowed) shade.convertTo(shade, -1, 0.45);
        if (shots[f] == Covered) {
            // The marker's own outline filled with one colour, so no cell stays visible and
            // holding the marker would be wrong.
            std::vector<cv::Point> hand(q.begin(), q.end());
            cv::fillConvexPoly(frame, hand, cv::Scalar(150, 120, 100, 255));
        }
        VelmoraTest::applyExposure(frame, 1, 2, static_cast<std::uint32_t>(f + 1));
        frames.push_back(frame);
    }
    writeVideo(file, frames);
    // Number of markers in each output line, so a whole run can be compared with the list of
    // shots.
    auto found = [&](const VelmoraToolsTest::ToolResult& result) {
        std::vector<std::size_t> counts;
        for (const json& line : result.lines) counts.push_back(line["markers"].size());
        return counts;
    };
    const auto plain = runDetect({file.string()});
    const auto tracked = runDetect({"--track", file.string()});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_EQ(tracked.exitCode, 0) << tracked.err;
    EXPECT_EQ(found(plain), (std::vector<std::size_t>{1, 0, 0, 1, 0}));
    // Held through both shadowed frames, yet gone at once when covered: a tracker that merely
    // repeated the last position would give 1 at the end.
    EXPECT_EQ(found(tracked), (std::vector<std::size_t>{1, 1, 1, 1, 0}));
    EXPECT_EQ(tracked.lines[1]["markers"][0]["id"], 89);
    // "held" on held markers only, after every field a found marker has, in their order.
    auto heldFlags = [&](const VelmoraToolsTest::ToolResult& result) {
        std::vector<std::string> flags;
        // value() returns JSON null when the key is missing, so "null" stands for a found marker
        // without the field and "true" for a held one. Lines without markers add nothing, which is
        // why the plain run yields two flags and the tracked run four.
        for (const json& line : result.lines)
            for (const json& marker : line["markers"])
                flags.push_back(marker.value("held", json()).dump());
        return flags;
    };
    EXPECT_EQ(heldFlags(plain), (std::vector<std::string>{"null", "null"}));
    EXPECT_EQ(heldFlags(tracked), (std::vector<std::string>{"null", "true", "true", "null"}));
    // The json type used for result.lines sorts keys by name, so the order in which they were
    // printed is lost there. The raw output is parsed again with ordered_json, which keeps it.
    std::istringstream out(tracked.out);
    std::vector<nlohmann::ordered_json> ordered;
    for (std::string line; std::getline(out, line);)
        ordered.push_back(nlohmann::ordered_json::parse(line));
    ASSERT_EQ(ordered.size(), shots.size());
    std::vector<std::string> keys;
    // Frame 1 has the held marker and frame 0 the found one. Their keys must be the same in the
    // same order, with "held" added last.
    for (const auto& [key, value] : ordered[1]["markers"][0].items()) keys.push_back(key);
    std::vector<std::string> foundKeys;
    for (const auto& [key, value] : ordered[0]["markers"][0].items()) foundKeys.push_back(key);
    foundKeys.push_back("held");
    EXPECT_EQ(keys, foundKeys);

    const auto once = runDetect({"--track", "--hold-frames", "1", file.string()});
    ASSERT_EQ(once.exitCode, 0) << once.err;
    // With a limit of 1 the first shadowed frame is bridged and the second is not: 1, 1, 0. The
    // sharp frame then finds the marker again.
    EXPECT_EQ(found(once), (std::vector<std::size_t>{1, 1, 0, 1, 0}));
}

TEST(DetectTool, APictureTooLargeToDecodeIsOneLine) {
    const std::string file = VELMORA_SOURCE_DIR "/tests/data/pictures/huge-header.png";
    const auto result = runDetect({file});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.lines.empty());
    // One line also means that nothing else, such as a library's own log output, reaches stderr.
    EXPECT_EQ(lineCount(result.err), 1u) << result.err;
    EXPECT_THAT(result.err, HasSubstr("'" + file + "': the picture is too large to decode"));
}

TEST(DetectTool, UnreadableInputsAreReportedAndTheOthersStillProcessed) {
    TempDir dir;
    const auto good = dir / "good.png";
    VelmoraToolsTest::writeRgba(good, frameWith({{builtIn(), VelmoraTest::facingPose(6.0)}}));
    const auto missing = dir / "missing.png";
    const auto text = dir.write("notes.txt", "not a picture\n");
    // The length 16 is needed because the text contains zero bytes, at which a plain literal would
    // end. It holds the 8-byte PNG signature and the first chunk's length and type, but none of
    // that chunk's content, so the file looks like a PNG until it is read further.
    const auto truncated = dir.write("cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));

    // The good picture comes after a missing one and before two that cannot be decoded, so the
    // tool has to carry on past a failure. The exit code remains 2 even though one input
    // succeeded.
    const auto result =
        runDetect({missing.string(), good.string(), text.string(), truncated.string()});
    EXPECT_EQ(result.exitCode, 2);
    ASSERT_EQ(result.lines.size(), 1u) << result.out;
    EXPECT_EQ(result.lines[0]["input"], good.string());
    EXPECT_EQ(result.lines[0]["markers"].size(), 1u);
    // One line for each failed input, and none for the good one.
    EXPECT_EQ(lineCount(result.err), 3u) << result.err;
    EXPECT_THAT(result.err, HasSubstr("'" + missing.string() + "': no such file"));
    EXPECT_THAT(result.err, HasSubstr("'" + text.string() + "'"));
    EXPECT_THAT(result.err, HasSubstr("'" + truncated.string() + "'"));
}

// A command line that must be refused, with its exit code and a fragment of the single line
// expected on stderr.
struct ArgumentCase {
    std::vector<std::string> arguments;  // "@" stands for the temp directory
    int exitCode;
    const char* stderrHas;
};

// Names the case by its command line in test listings.
void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << "velmora-detect";
    for (const auto& a : c.arguments) *os << ' ' << a;
}

class DetectArguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(DetectArguments, FailWithOneLineAndExitCode2BeforeAnyInput) {
    TempDir dir;
    const auto input = dir / "marker.png";
    VelmoraToolsTest::writeRgba(input, frameWith({{builtIn(), VelmoraTest::facingPose(6.0)}}));
    dir.write("bad.json", R"({"designs": [{"gridSize": 5, "data": [true]}]})");
    dir.write("bad.yml", "%YAML:1.0\ncamera_matrix: 1\n");
    // A hundred thousand open tags, none closed. A parser that calls itself for each level goes
    // very deep here, and the tool must still end with an ordinary error line and exit code.
    std::string deep = "<opencv_storage>";
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    dir.write("deep.xml", deep);
    // An empty regular file, to be given where a directory is expected.
    dir.write("file", "");
    std::vector<std::string> arguments;
    for (std::string a : GetParam().arguments) {
        // "@/bad.json" becomes the temp directory's path followed by "/bad.json". front() needs at
        // least one character, so a row must not contain an empty argument.
        if (a.front() == '@') a = dir.path().string() + a.substr(1);
        arguments.push_back(a);
    }
    // The picture is valid and holds a marker, so an empty output shows that the tool stopped
    // before processing it. After a bare --designs the path stands where that option's value
    // belongs, which is why that row looks only for the program's name.
    arguments.push_back(input.string());

    const auto result = runDetect(arguments);
    EXPECT_EQ(result.exitCode, GetParam().exitCode);
    EXPECT_TRUE(result.lines.empty()) << result.out;
    EXPECT_EQ(lineCount(result.err), 1u) << result.err;
    EXPECT_THAT(result.err, HasSubstr(GetParam().stderrHas));
}

// Values such as -1 and -0.05 start with a dash and must still be read as the option's value, so
// that the message can name it. In the last row bad.json is itself invalid, yet the expected
// message is about the two options excluding each other: the conflict has to be found before the
// file is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectArguments,
    testing::Values(
        ArgumentCase{{"--bogus"}, 2, "--bogus"}, ArgumentCase{{"--designs"}, 2, "velmora-detect:"},
        ArgumentCase{{"--designs", "@/none.json"}, 2, "none.json': no such file"},
        ArgumentCase{{"--designs", "@/bad.json"}, 2, "bad.json': design 0: \"data\" has 1"},
        ArgumentCase{{"--calibration", "@/bad.yml"}, 2, "bad.yml': 'camera_matrix' is not"},
        ArgumentCase{{"--calibration", "@/deep.xml"}, 2, "deep.xml': cannot be parsed"},
        ArgumentCase{{"--annotate", "@/file"}, 2, "file': is not a directory"},
        ArgumentCase{{"--family", "aruco:DICT_6X6_251"}, 2, "unknown marker family"},
        ArgumentCase{{"--max-correction-bits", "-1"}, 2, "--max-correction-bits"},
        ArgumentCase{{"--marker-length", "0"}, 2, "--marker-length 0 is not a positive"},
        ArgumentCase{{"--marker-length", "-0.05"}, 2, "--marker-length -0.05 is not a positive"},
        ArgumentCase{{"--track", "--hold-frames", "-1"}, 2, "--hold-frames -1 is not a count"},
        ArgumentCase{{"--track", "--hold-frames", "1.5"}, 2, "--hold-frames"},
        ArgumentCase{{"--hold-frames", "5"}, 2, "--hold-frames requires --track"},
        ArgumentCase{{"--family", "apriltag:tag16h5", "--designs", "@/bad.json"}, 2, "excludes"}));

TEST(DetectTool, FamilyMarkersAreReportedByTheirFamilyIds) {
    TempDir dir;
    const auto family = OpenCVVelmora::familyDesigns("aruco:DICT_6X6_250");
    // Design 3 and a later one share an id: only "design" tells them apart.
    int twin = 4;
    while (OpenCVVelmora::designId(family[twin]) != OpenCVVelmora::designId(family[3])) ++twin;
    const Pose left = VelmoraTest::facingPose(6.0, 20.0, 0, 0, -1.4, 0);
    const Pose right = VelmoraTest::facingPose(6.0, -35.0, 0, 0, 1.4, 0);
    const auto file = dir / "family.png";
    VelmoraToolsTest::writeRgba(file, frameWith({{family[3], left}, {family[twin], right}}));

    const auto result = runDetect({"--family", "aruco:DICT_6X6_250", file.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(result.lines.size(), 1u);
    std::vector<int> designs;
    for (const json& marker : result.lines[0]["markers"]) {
        designs.push_back(marker["design"].get<int>());
        // The order of the markers in the output is not assumed. The design number tells which of
        // the two poses to compare with, and the numbers are sorted before the final check.
        expectCorners(marker, VelmoraTest::projectCorners(designs.back() == 3 ? left : right,
                                                          defaultCamera()));
    }
    std::sort(designs.begin(), designs.end());
    EXPECT_EQ(designs, (std::vector<int>{3, twin}));
    // The family's shared ids are one warning, not one per pair.
    EXPECT_EQ(lineCount(result.err), 1u) << result.err;
    EXPECT_THAT(result.err, HasSubstr("warning: aruco:DICT_6X6_250: "));
    EXPECT_THAT(result.err, HasSubstr("pairs of designs share an id"));
}

TEST(DetectTool, CorrectsFlippedCellsOnlyWhenAsked) {
    TempDir dir;
    OpenCVVelmora::MarkerDesign damaged = OpenCVVelmora::familyDesigns("apriltag:tag36h11")[42];
    // Two cells now differ from design 42, whose number the tool has to report all the same once
    // correction is allowed.
    damaged.data[7] = !damaged.data[7];
    damaged.data[30] = !damaged.data[30];
    const Pose pose = VelmoraTest::facingPose(5.0, 30.0);
    const auto file = dir / "damaged.png";
    VelmoraToolsTest::writeRgba(file, frameWith({{damaged, pose}}));

    const auto exact = runDetect({"--family", "apriltag:tag36h11", file.string()});
    ASSERT_EQ(exact.exitCode, 0) << exact.err;
    // Without the option a match must be exact, so the two wrong cells are enough to lose the
    // marker.
    EXPECT_TRUE(exact.lines[0]["markers"].empty()) << exact.out;

    const auto corrected =
        runDetect({"--family", "apriltag:tag36h11", "--max-correction-bits", "2", file.string()});
    ASSERT_EQ(corrected.exitCode, 0) << corrected.err;
    ASSERT_EQ(corrected.lines[0]["markers"].size(), 1u) << corrected.out;
    const json& marker = corrected.lines[0]["markers"][0];
    EXPECT_EQ(marker["design"], 42);
    // The limit is inclusive: two wrong cells are accepted with a limit of 2, and their number is
    // reported. The corners below must still follow the order of the undamaged design.
    EXPECT_EQ(marker["correctedBits"], 2);
    expectCorners(marker, VelmoraTest::projectCorners(pose, defaultCamera()));
}

TEST(DetectTool, MarkerLengthGivesMetresAndPoseVectorsInOpenCVsConvention) {
    TempDir dir;
    // Turned about each axis and moved off centre, so that no part of the pose is zero and a
    // swapped axis or sign shows up. The tilt also helps solvePnP, as a flat square seen head on
    // has two nearly equal solutions.
    const Pose pose = VelmoraTest::facingPose(6.0, 25.0, 20.0, -15.0, 0.5, -0.3);
    const auto file = dir / "marker.png";
    VelmoraToolsTest::writeRgba(file, frameWith({{builtIn(), pose}}));
    // Must agree with the text given to --marker-length below.
    const double length = 0.05;

    const auto result = runDetect({"--marker-length", "0.05", file.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(result.lines[0]["markers"].size(), 1u) << result.out;
    const json& marker = result.lines[0]["markers"][0];
    // The reported corners, not the drawn ones, go into both OpenCV solvers, so the comparisons do
    // not include the detection error.
    std::vector<cv::Point2f> corners;
    for (const json& c : marker["corners"])
        corners.emplace_back(c[0].get<float>(), c[1].get<float>());
    const cv::Vec3d rvec(marker["rvec"][0], marker["rvec"][1], marker["rvec"][2]);
    const cv::Vec3d tvec(marker["tvec"][0], marker["tvec"][1], marker["tvec"][2]);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(element(marker, k, 3), tvec[k], 1e-6);
        // The drawn pose is in units of the marker's side: distance 6 with a side of 0.05 m is 0.3
        // m. The tolerance is a twentieth of the side, 2.5 mm.
        EXPECT_NEAR(tvec[k], pose.tvec[k] * length, 0.05 * length) << "metres, as drawn";
    }

    // What cv::solvePnP gives for the corners in design order, side 0.05 m.
    const float h = static_cast<float>(length / 2);
    // The origin is the marker's centre and y grows downwards as in pictures, so the points start
    // at the design's top left and go clockwise, matching the order of the corners.
    const std::vector<cv::Point3f> object = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
    cv::Vec3d rvecPnP, tvecPnP;
    cv::solvePnP(object, corners, defaultCamera(), cv::noArray(), rvecPnP, tvecPnP);
    // Subtracting rotation vectors is meaningful only while the angle is well below 180 degrees,
    // where the vector can switch to its opposite. This pose is far from that.
    EXPECT_LT(cv::norm(rvec - rvecPnP), 0.02);
    EXPECT_LT(cv::norm(tvec - tvecPnP), 0.002);

    // OpenCV aruco's own pose of the same corners: y up, z out of the marker, as the help says.
    std::vector<cv::Vec3d> arucoR, arucoT;
    cv::aruco::estimatePoseSingleMarkers(std::vector<std::vector<cv::Point2f>>{corners}, length,
                                         defaultCamera(), cv::noArray(), arucoR, arucoT);
    cv::Matx33d ours, theirs;
    cv::Rodrigues(rvec, ours);
    cv::Rodrigues(arucoR[0], theirs);
    // The product on the right flips the marker's y and z axes and leaves the camera's alone,
    // which is a half turn about the marker's x axis. The translation is therefore unaffected and
    // is compared directly below. Matrices are compared here because the converted rotation may
    // come close to 180 degrees, where rotation vectors jump.
    const cv::Matx33d converted = ours * cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1);
    EXPECT_LT(cv::norm(converted - theirs), 0.02);
    EXPECT_LT(cv::norm(tvec - arucoT[0]), 0.002);
}

TEST(DetectTool, WarnsOncePerProblemOfADesignsFile) {
    TempDir dir;
    const auto file = dir / "marker.png";
    VelmoraToolsTest::writeRgba(file, frameWith({{builtIn(), VelmoraTest::facingPose(6.0)}}));
    // Two 3 x 3 designs of one id, and one that looks the same after a half turn.
    const auto designs = dir.write("clashing.json", R"({"designs": [
        {"gridSize": 3, "data": [1,0,0, 0,1,0, 0,0,0]},
        {"gridSize": 3, "data": [0,0,0, 0,1,0, 1,0,0]},
        {"gridSize": 3, "data": [1,0,1, 0,0,0, 1,0,1]}]})");
    // Design 1 is design 0 after a quarter turn: the set corner moves from top left to bottom left
    // and the centre stays. Design 2 has just its four corners set, so it also repeats after a
    // quarter turn, but must still give a single line.
    const auto result = runDetect({"--designs", designs.string(), file.string()});
    // Warnings do not make the run fail: the picture is processed and the exit code stays 0.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.lines.size(), 1u);
    EXPECT_EQ(lineCount(result.err), 2u) << result.err;
    EXPECT_THAT(result.err, HasSubstr("warning: design 0 and design 1 share id"));
    EXPECT_THAT(result.err, HasSubstr("warning: design 2"));
}

TEST(DetectTool, NoInputIsABadArgument) {
    const auto result = runDetect({});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(lineCount(result.err), 1u) << result.err;
    // The message has to name the missing argument as the usage text does.
    EXPECT_THAT(result.err, HasSubstr("INPUT"));
}

TEST(DetectTool, HelpDocumentsOptionsOutputAndExitCodes) {
    const auto result = runDetect({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    // Strings the help text must contain. The quoted ones are keys of the JSON output, so the help
    // has to describe the result as well as the options.
    for (const char* topic : {"--designs", "--family", "--calibration", "--annotate", "--track",
                              "--hold-frames", "\"held\"", "\"design\"", "\"transformation\"",
                              "gridSize", "camera_matrix", "Exit codes"})
        EXPECT_THAT(result.out, HasSubstr(topic));
}

// at() takes the row first, hence y before x. The point is rounded to the nearest pixel and must
// lie inside the picture.
cv::Vec3b pixelBgr(const cv::Mat& bgr, cv::Point2f at) {
    return bgr.at<cv::Vec3b>(cvRound(at.y), cvRound(at.x));
}

// A family's designs share ids, so its markers are labelled with their design, the family's own
// id: the annotation is the one drawn with design labels, not the one with ids.
TEST(DetectTool, AnnotationLabelsFamilyMarkersByDesign) {
    TempDir dir;
    const auto family = OpenCVVelmora::familyDesigns("aruco:DICT_6X6_250");
    // If the id were 3 as well, both kinds of label would read the same and the comparison at the
    // end would prove nothing.
    ASSERT_NE(OpenCVVelmora::designId(family[3]), 3);
    const auto file = dir / "family.png";
    VelmoraToolsTest::writeRgba(file, frameWith({{family[3], VelmoraTest::facingPose(6.0, 20.0)}}));

    const auto result = runDetect(
        {"--family", "aruco:DICT_6X6_250", "--annotate", (dir / "out").string(), file.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const cv::Mat annotated = cv::imread((dir / "out" / "family.png").string());
    ASSERT_FALSE(annotated.empty());

    // Read with its alpha channel, which OpenCV delivers in BGRA order, and then brought to the
    // RGBA order the drawn frames use.
    cv::Mat rgba = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
    cv::cvtColor(rgba, rgba, cv::COLOR_BGRA2RGBA);
    // Runs the detector in the test itself to get the markers for the expected pictures. Camera,
    // distortion and designs have to match what the tool uses, because the annotations are
    // compared pixel by pixel.
    OpenCVVelmora::MarkerDetector detector(defaultCamera(), cv::Mat::zeros(4, 1, CV_64F), family);
    detector.processFrame(rgba, 1);
    ASSERT_EQ(detector.getFindMarkers().size(), 1u);
    // Draws on a copy, so the second call does not start from the first one's drawing, and returns
    // BGR because that is what imread gives for the tool's picture.
    const auto drawn = [&](VelmoraTools::MarkerLabel label) {
        cv::Mat canvas = rgba.clone(), bgr;
        VelmoraTools::drawAnnotations(canvas, detector.getFindMarkers(), label);
        cv::cvtColor(canvas, bgr, cv::COLOR_RGBA2BGR);
        return bgr;
    };
    // The norm is the largest difference of any channel value: 0 means identical pictures. The
    // picture labelled with ids must differ by more than 100 somewhere, so a label that was not
    // drawn at all would be noticed.
    EXPECT_EQ(cv::norm(annotated, drawn(VelmoraTools::MarkerLabel::Design), cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(annotated, drawn(VelmoraTools::MarkerLabel::Id), cv::NORM_INF), 100.0);
}

TEST(DetectTool, AnnotatesPicturesAndVideoFramesIntoANewDirectory) {
    TempDir dir;
    const Pose pose = VelmoraTest::facingPose(6.0, 10.0);
    const auto picture = dir / "marker.png";
    VelmoraToolsTest::writeRgba(picture, frameWith({{builtIn(), pose}}));
    const auto video = dir / "clip.avi";
    {
        cv::VideoWriter writer(video.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0,
                               kSize);
        cv::Mat bgr = cv::imread(picture.string());
        writer.write(bgr);
        writer.write(bgr);
    }
    // Neither directory exists yet, so the tool has to create the parent as well.
    const auto out = dir / "out" / "nested";

    const auto result = runDetect({"--annotate", out.string(), picture.string(), video.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // One line for the picture and one for each of the two video frames.
    EXPECT_EQ(result.lines.size(), 3u);
    // A picture keeps its file name. A video frame gets the video's name and its number from 0,
    // padded to six digits.
    for (const char* name : {"marker.png", "clip-000000.png", "clip-000001.png"})
        EXPECT_TRUE(std::filesystem::exists(out / name)) << name;
    // The outline runs along the marker's edge in green.
    const cv::Mat annotated = cv::imread((out / "marker.png").string());
    ASSERT_EQ(annotated.size(), kSize);
    const auto corners = VelmoraTest::projectCorners(pose, defaultCamera());
    // Midpoint between corners 1 and 2. Pixels are in BGR order, so index 1 is green and index 2
    // red; a low red value rules out a white or yellow pixel.
    const cv::Vec3b edge = pixelBgr(annotated, (corners[1] + corners[2]) * 0.5f);
    EXPECT_GT(edge[1], 200) << edge;
    EXPECT_LT(edge[2], 80) << edge;
}

TEST(DetectTool, InputsOfTheSameNameGetTheirOwnAnnotation) {
    TempDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    VelmoraToolsTest::writeRgba(dir / "a" / "marker.png",
                                frameWith({{builtIn(), VelmoraTest::facingPose(6.0)}}));
    // This picture has no marker, so its annotation must equal it exactly. That tells the two
    // outputs apart below.
    VelmoraToolsTest::writeRgba(dir / "b" / "marker.png", frameWith({}));

    const auto result =
        runDetect({"--annotate", (dir / "out").string(), (dir / "a" / "marker.png").string(),
                   (dir / "b" / "marker.png").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The first keeps the plain name and stays the annotation of the first input.
    const cv::Mat first = cv::imread((dir / "out" / "marker.png").string());
    const cv::Mat second = cv::imread((dir / "out" / "marker-2.png").string());
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // The first annotation differs from its input because an outline was drawn, and the second
    // does not differ at all. Had the second input written over the first one's file or received
    // its markers, one of the two checks would fail.
    EXPECT_GT(cv::norm(first, cv::imread((dir / "a" / "marker.png").string()), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(second, cv::imread((dir / "b" / "marker.png").string()), cv::NORM_INF), 0);
}

TEST(DetectTool, APictureNamedLikeAVideoFrameGetsAnAnnotationOfItsOwn) {
    TempDir dir;
    const auto video = dir / "clip.avi";
    writeVideo(video, {frameWith({})});
    // The name that frame 0 of clip.avi gets as an annotation. The video is given first and takes
    // the name, so the picture's annotation moves on to "-2".
    const auto picture = dir / "clip-000000.png";
    VelmoraToolsTest::writeRgba(picture, frameWith({{builtIn(), VelmoraTest::facingPose(6.0)}}));

    const auto result =
        runDetect({"--annotate", (dir / "out").string(), video.string(), picture.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const cv::Mat frame = cv::imread((dir / "out" / "clip-000000.png").string());
    const cv::Mat annotated = cv::imread((dir / "out" / "clip-000000-2.png").string());
    ASSERT_FALSE(frame.empty());
    ASSERT_FALSE(annotated.empty());
    // The video's frame holds no marker, the picture's annotation an outline.
    EXPECT_GT(cv::norm(frame, annotated, cv::NORM_INF), 100);
}

TEST(DetectTool, NeverAnnotatesOverAnInput) {
    TempDir dir;
    const auto picture = dir / "marker.png";
    VelmoraToolsTest::writeRgba(picture, frameWith({{builtIn(), VelmoraTest::facingPose(6.0)}}));
    // Compares the bytes of the file, not its pixels, so that even writing the same picture again
    // with another encoding would be noticed.
    const auto readBytes = [&] {
        std::ifstream in(picture, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    const std::string before = readBytes();

    // The output directory is the one that holds the input, so the annotation's plain name is the
    // input's own path.
    const auto result = runDetect({"--annotate", dir.path().string(), picture.string()});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.lines.size(), 1u);  // detection itself still reported
    EXPECT_EQ(lineCount(result.err), 1u) << result.err;
    EXPECT_THAT(result.err, HasSubstr("refusing to overwrite input"));
    EXPECT_EQ(readBytes(), before);
}

}  // namespace
