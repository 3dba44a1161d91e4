// velmora-calibrate: synthetic views of a ChArUco board through a known camera.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "CalibrateTool.h"
#include "CharucoCalibration.h"
#include "ToolRun.h"
#include "calibration/CalibrationFile.h"
#include "calibration/CalibrationWriter.h"
#include "tests/support/CommandLineRun.h"
#include "tests/support/TempDir.h"

namespace {

using testing::HasSubstr;
using VelmoraTest::TempDir;
using VelmoraTools::CharucoBoardSpec;

const cv::Size kImage(800, 600);
// Focal lengths 760 and 755, principal point (410, 290). The point lies off the image's middle on
// purpose: with the 1 % tolerance below, cx must fall within 4.1 of 410, so a result that merely
// kept the middle, 400, would fail.
const cv::Matx33d kCamera(760, 0, 410, 0, 755, 290, 0, 0, 1);

// The board's picture (pixel centres at integers) seen through kCamera: its centre at `t`
// metres, turned by `rvec`. `ppm` picture pixels per metre.
cv::Mat view(const cv::Mat& board, double ppm, const cv::Vec3d& rvec, const cv::Vec3d& t) {
    cv::Matx33d r;
    cv::Rodrigues(rvec, r);
    // Every board point has Z = 0, so the rotation's third column drops out; its first two columns
    // and `t` map board metres to camera space.
    const cv::Matx33d plane(r(0, 0), r(0, 1), t[0], r(1, 0), r(1, 1), t[1], r(2, 0), r(2, 1), t[2]);
    // Moves the origin to the picture's middle and scales to metres. For a picture 800 pixels wide
    // at 4000 per metre, column 0 becomes -0.1 and column 400 becomes 0.
    const cv::Matx33d toMetres(1 / ppm, 0, -board.cols / (2 * ppm), 0, 1 / ppm,
                               -board.rows / (2 * ppm), 0, 0, 1);
    cv::Mat frame;
    // The product maps board picture to frame, the direction warpPerspective takes by default; it
    // inverts the matrix itself. What the board does not cover is filled with white.
    cv::warpPerspective(board, frame, cv::Mat(kCamera * plane * toMetres), kImage, cv::INTER_LINEAR,
                        cv::BORDER_CONSTANT, cv::Scalar(255));
    return frame;
}

// Views from the left, right, above, below and turned, as one would hold a board.
std::vector<cv::Mat> boardViews(const CharucoBoardSpec& spec) {
    // Finer than any view needs: at 0.45 m a focal length of 760 gives about 1690 pixels per
    // metre, so the picture is shrunk rather than enlarged.
    const double ppm = 4000;
    cv::Mat board;
    // The picture's size is the board's size times `ppm`, so that the same scale holds when view()
    // turns pixels back into metres.
    VelmoraTools::makeCharucoBoard(spec)->draw(
        cv::Size(static_cast<int>(spec.squaresX * spec.squareLength * ppm),
                 static_cast<int>(spec.squaresY * spec.squareLength * ppm)),
        board);
    std::vector<cv::Mat> views;
    const double deg = CV_PI / 180;
    // Each row is a rotation vector in degrees, then the board's centre in metres. The three
    // angles make one turn about one axis, not three in a row: {20, 20, 30} turns by about 41
    // degrees. The tilts are needed because views facing the camera squarely cannot tell focal
    // length from distance.
    for (const auto& [ax, ay, az, x, y, z] :
         std::vector<std::array<double, 6>>{{0, 0, 0, 0, 0, 0.45},
                                            {25, 0, 0, 0, 0.02, 0.45},
                                            {-25, 0, 10, 0, -0.02, 0.5},
                                            {0, 30, 0, 0.03, 0, 0.45},
                                            {0, -30, -10, -0.03, 0, 0.5},
                                            {20, 20, 30, 0.02, 0.02, 0.5},
                                            {-20, 25, -30, -0.02, 0.02, 0.55},
                                            {15, -20, 90, 0, 0, 0.5}}) {
        views.push_back(view(board, ppm, cv::Vec3d(ax * deg, ay * deg, az * deg), {x, y, z}));
    }
    return views;
}

TEST(CharucoCalibration, RecoversTheCameraFromSyntheticViews) {
    const CharucoBoardSpec spec;
    VelmoraTools::CharucoCalibrator calibrator(spec);
    for (const cv::Mat& v : boardViews(spec)) {
        EXPECT_GE(calibrator.addView(v), 20) << "most corners of every view";
    }
    const auto result = calibrator.calibrate();
    const cv::Mat& k = result.model.camMatrix;
    // The tolerance is relative, 1 % of the true value: 7.6 pixels for the first focal length.
    EXPECT_NEAR(k.at<double>(0, 0), kCamera(0, 0), 0.01 * kCamera(0, 0));
    EXPECT_NEAR(k.at<double>(1, 1), kCamera(1, 1), 0.01 * kCamera(1, 1));
    EXPECT_NEAR(k.at<double>(0, 2), kCamera(0, 2), 0.01 * kCamera(0, 2));
    EXPECT_NEAR(k.at<double>(1, 2), kCamera(1, 2), 0.01 * kCamera(1, 2));
    // Corners found in resampled pictures do not fit a model exactly, so an error of zero would
    // mean that it was not filled in.
    EXPECT_GT(result.reprojectionError, 0);
    EXPECT_LT(result.reprojectionError, 0.5);
    EXPECT_EQ(result.model.imageSize, kImage);
    EXPECT_EQ(result.viewsUsed, 8);
}

// Each board must be refused with std::invalid_argument and a message holding the given fragment.
// The zero-length board also has markers no smaller than its squares, so the test fixes that the
// lengths' sign is reported first. The 12 x 12 board needs 72 markers, one for every second
// square, but its dictionary has 50.
TEST(CharucoCalibration, BadBoardsAreNamed) {
    const struct {
        CharucoBoardSpec spec;
        const char* problem;
    } cases[] = {
        {{1, 7, 0.04, 0.02, "aruco:DICT_4X4_50"}, "squares"},
        {{5, 7, 0.04, 0.05, "aruco:DICT_4X4_50"}, "smaller than the squares"},
        {{5, 7, 0.0, 0.0, "aruco:DICT_4X4_50"}, "positive"},
        {{5, 7, 0.04, 0.02, "apriltag:tag36h11"}, "not an aruco dictionary"},
        {{12, 12, 0.04, 0.02, "aruco:DICT_4X4_50"}, "more markers"},
    };
    for (const auto& c : cases) {
        try {
            VelmoraTools::makeCharucoBoard(c.spec);
            // Records the failure without leaving the loop, so the remaining boards are still
            // tried.
            ADD_FAILURE() << "no error for " << c.problem;
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.problem));
        }
    }
}

using CalibrateRun = VelmoraTest::ProcessResult;

// Passes the tool's entry function and program name to the shared runner, so the tests below read
// exit code, output and errors from one result.
CalibrateRun calibrate(const std::vector<std::string>& args) {
    return VelmoraTest::runCommandLine(VelmoraTools::runCalibrateCommandLine, "velmora-calibrate",
                                       args);
}

TEST(CalibrateTool, FolderOfPicturesGivesAFileTheReadersAccept) {
    TempDir dir;
    // cv::imwrite does not create folders, so this one must exist before the views are saved.
    std::filesystem::create_directory(dir / "views");
    const auto views = boardViews(CharucoBoardSpec{});
    for (size_t i = 0; i < views.size(); ++i) {
        cv::imwrite((dir / "views" / ("view" + std::to_string(i) + ".png")).string(), views[i]);
    }
    // A file that is no picture must be passed over: the run still has to succeed with 8 views
    // used.
    dir.write("views/notes.txt", "not a picture");
    const auto file = dir / "camera.yml";

    const CalibrateRun run = calibrate({"--out", file.string(), (dir / "views").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("reprojection error: "));
    EXPECT_THAT(run.out, HasSubstr("8 used"));
    // Reading the file back with the calibration reader checks that what the tool writes is also
    // what the reader accepts.
    const auto model = VelmoraCalibration::readCalibrationFile(file);
    EXPECT_NEAR(model.camMatrix.at<double>(0, 0), kCamera(0, 0), 0.01 * kCamera(0, 0));
    EXPECT_NEAR(model.camMatrix.at<double>(1, 2), kCamera(1, 2), 0.01 * kCamera(1, 2));
    EXPECT_EQ(model.imageSize, kImage);

    // Never written over.
    const CalibrateRun again = calibrate({"--out", file.string(), (dir / "views").string()});
    // The first run left camera.yml in place, so the same command must now be refused with exit
    // code 2.
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_THAT(again.err, HasSubstr("already exists"));
}

TEST(CalibrateTool, VideoFramesAreViewsEvenlyChosen) {
    TempDir dir;
    const auto video = dir / "board.avi";
    {
        // The writer lives in its own block because the video is complete only once it is
        // destroyed, and the tool reads the file afterwards. The last argument, false, says the
        // frames have a single channel.
        cv::VideoWriter writer(video.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0,
                               kImage, false);
        ASSERT_TRUE(writer.isOpened());
        // Each view twice: every other frame is enough.
        for (const cv::Mat& v : boardViews(CharucoBoardSpec{})) {
            writer.write(v);
            writer.write(v);
        }
    }
    const auto file = dir / "camera.json";
    const CalibrateRun run =
        calibrate({"--max-views", "8", "--out", file.string(), video.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Eight views written twice make 16 frames; the board counts as seen in all of them, while
    // --max-views keeps 8 for the calibration.
    EXPECT_THAT(run.out, HasSubstr("8 used, the board seen in 16 of 16 picture(s)"));
    const auto model = VelmoraCalibration::readCalibrationFile(file);
    EXPECT_NEAR(model.camMatrix.at<double>(0, 0), kCamera(0, 0), 0.01 * kCamera(0, 0));
}

TEST(CalibrateTool, ErrorsAreOneLineAndWriteNothing) {
    TempDir dir;
    // The inputs for the cases: a blank picture of the views' size, a blank one of another size,
    // one real view and an empty folder.
    cv::imwrite((dir / "blank.png").string(), cv::Mat(kImage, CV_8UC1, cv::Scalar(255)));
    cv::imwrite((dir / "small.png").string(), cv::Mat(100, 100, CV_8UC1, cv::Scalar(255)));
    const auto views = boardViews(CharucoBoardSpec{});
    cv::imwrite((dir / "board.png").string(), views[0]);
    std::filesystem::create_directory(dir / "empty");
    const std::string out = (dir / "camera.yml").string();
    // Each row is a command line that must fail and a fragment of its message. The row for
    // camera.txt gives the same view four times, and the output's extension must still be what is
    // reported.
    const struct {
        std::vector<std::string> args;
        const char* problem;
    } cases[] = {
        {{"--out", out, (dir / "blank.png").string()}, "found in 0 of 1 picture"},
        {{"--out", out, (dir / "board.png").string(), (dir / "blank.png").string()},
         "found in 1 of 2 picture"},
        {{"--out", out, (dir / "board.png").string(), (dir / "small.png").string()},
         "100 x 100 among pictures of 800 x 600"},
        {{"--out", out, (dir / "missing.png").string()}, "missing.png"},
        {{"--out", out, (dir / "empty").string()}, "holds no pictures"},
        {{"--out", out, "--squares-x", "1", (dir / "board.png").string()}, "squares"},
        {{"--out", out, "--dictionary", "aruco:NOPE", (dir / "board.png").string()},
         "not an aruco dictionary"},
        {{"--out", (dir / "camera.txt").string(), (dir / "board.png").string(),
          (dir / "board.png").string(), (dir / "board.png").string(), (dir / "board.png").string()},
         ".yml, .yaml, .xml or .json"},
        {{(dir / "board.png").string()}, "--out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CalibrateRun run = calibrate(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_THAT(run.err, HasSubstr(c.problem));
        // Exactly one newline means one message that is also ended properly.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // Most rows share this output path, so a file left by one would also make the later ones
        // fail with "already exists".
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

}  // namespace
