// The velmora launcher as a user runs it: bad command lines get one line on stderr and exit code
// 2; a headless run logs the screens' lines to stdout and writes its screenshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/support/ProcessRun.h"
#include "tests/support/TempDir.h"

namespace {

using Result = VelmoraTest::ProcessResult;

// `arguments` as typed in a shell; `environment`: assignments and unsets for env(1), e.g.
// "-u DISPLAY".
Result RunVelmora(const std::string& arguments, const std::string& environment = "") {
    const std::string command = "exec " + (environment.empty() ? "" : "env " + environment + " ") +
                                "'" + VELMORA_APP + "' " + arguments;
    return VelmoraTest::runProcess({"/bin/sh", "-c", command});
}

class BadCommandLine : public testing::TestWithParam<const char*> {};

TEST_P(BadCommandLine, OneLineOnStderrAndExitCode2) {
    const Result r = RunVelmora(GetParam());
    EXPECT_EQ(r.exitCode, 2) << r.err;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // exactly one line
    EXPECT_EQ(r.err.rfind("velmora: ", 0), 0u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, BadCommandLine,
    testing::Values(
        "--no-such-option", "--screen NoSuchScreen --headless", "--camera bogus --headless",
        "--camera file:/no/such/video.avi --headless", "--picture /no/such/picture.png --headless",
        "--picture /etc/hostname --headless", "--designs /no/such/designs.json --headless",
        "--size 0x100 --headless", "--size 640 --headless", "--orientation Sideways --headless",
        "--frames 0 --headless", "--fps -1", "--fps 5000", "--fps many",
        "--headless --frames 2 --press NoSuchButton@1",
        "--headless --frames 2 --press 'Still Image@7'", "--press 'Still Image@0'",
        "--family aruco:DICT_4X4_51 --headless", "--calibration /no/such/camera.yml --headless",
        "--family apriltag:tag16h5 --designs /no/such/designs.json --headless",
        "--marker-length 0 --headless", "--marker-length -0.05 --headless",
        "--marker-length nan --headless", "--marker-length inf --headless",
        "--marker-length 5cm --headless", "--hold-frames 5 --headless",
        "--track --hold-frames -1 --headless", "--track --hold-frames many --headless"));

// A window nobody can see must not run: one line naming --headless, exit 2, and no frames.
TEST(Launcher, WithoutADisplayTheWindowExitsNamingHeadless) {
    const VelmoraTest::TempDir runtimeDir;
    const std::string runtime = runtimeDir.path().string();
    struct Case {
        const char* name;
        std::string environment;
        const char* reason;
    };
    const Case cases[] = {
        {"no display set", "-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER", "no display"},
        // An X display that does not exist: SDL would fall back to its offscreen driver.
        {"display unreachable",
         "-u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:7391 XDG_RUNTIME_DIR=" + runtime,
         "offscreen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r =
            RunVelmora("--screen WebCamVelmoraSample --camera sim --frames 2", c.environment);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << "no screen ran";
    }
}

TEST(Launcher, HostileFilesGiveOneLineNamingThemAndExitCode2) {
    const VelmoraTest::TempDir dir;
    const auto designs =
        dir.write("overflow.json", R"({"designs": [{"gridSize": 1e400, "data": []}]})");
    const std::string picture = VELMORA_SOURCE_DIR "/tests/data/pictures/huge-header.png";
    const struct {
        std::string arguments, says;
    } cases[] = {
        {"--headless --designs '" + designs.string() + "'", designs.string() + "': not valid JSON"},
        {"--headless --screen Texture2DVelmoraSample --picture '" + picture + "'",
         picture + ": the picture is too large to decode"},
    };
    for (const auto& c : cases) {
        const Result r = RunVelmora(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // exactly one line
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST(Launcher, HeadlessRunLogsTheScreenAndWritesTheScreenshot) {
    const VelmoraTest::TempDir dir;
    const auto shot = dir / "shot.png";
    const Result r = RunVelmora(
        "--headless --size 800x600 --frames 3 --press 'Still Image@1' "
        "--screenshot '" +
        shot.string() + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The still-image screen's first lines, in order.
    const auto screen =
        r.out.find("Screen.width 800 Screen.height 600 Screen.orientation LandscapeLeft\n");
    const auto picture = r.out.find("imgMat dst ToString ");
    const auto camMatrix = r.out.find("camMatrix ");
    ASSERT_NE(screen, std::string::npos) << r.out;
    EXPECT_LT(screen, picture);
    EXPECT_LT(picture, camMatrix);
    EXPECT_NE(r.out.find("transformationM "), std::string::npos);
    const cv::Mat image = cv::imread(shot.string());
    EXPECT_EQ(image.cols, 800);
    EXPECT_EQ(image.rows, 600);
}

// A headless run of a live screen shows the camera's picture as soon as the camera has delivered
// one (the second frame); by default it runs until that picture carries its objects. The log
// says which camera --camera auto chose and why.
TEST(Launcher, HeadlessLiveScreenShowsThePictureFromTheFirstCameraFrame) {
    const VelmoraTest::TempDir dir;
    const auto shot = dir / "live.png";
    auto run = [&shot](const std::string& frames) {
        const Result r = RunVelmora("--headless --screen WebCamVelmoraSample --size 640x480 " +
                                    frames + " --screenshot '" + shot.string() + "'");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        cv::Mat image = cv::imread(shot.string(), cv::IMREAD_GRAYSCALE);
        std::filesystem::remove(shot);
        return std::make_pair(r, image);
    };
    const auto [second, secondShot] = run("--frames 2");
    const auto [standard, standardShot] = run("");
    ASSERT_FALSE(secondShot.empty());
    ASSERT_FALSE(standardShot.empty());

    // The synthetic room's marker pictures: dark and light cells, not a blank square.
    cv::Scalar mean, deviation;
    cv::meanStdDev(secondShot(cv::Rect(100, 60, 440, 300)), mean, deviation);  // above the buttons
    EXPECT_GT(deviation[0], 20.0) << "a uniform screen, no picture";
    EXPECT_GT(cv::norm(secondShot, standardShot, cv::NORM_L1), 0.0) << "no objects by default";

    const auto choice = standard.out.find("camera: ");
    ASSERT_NE(choice, std::string::npos) << standard.out;
    EXPECT_LT(choice, standard.out.find("name ")) << "before the camera opens";
    const std::string line = standard.out.substr(choice, standard.out.find('\n', choice) - choice);
    EXPECT_TRUE(line.find("(--camera auto: ") != std::string::npos) << line;
}

// --smooth, --track and --hold-frames reach the live screen and run; on the first frame with
// objects the filter has no past and every marker was found, so the picture is the one without
// them.
TEST(Launcher, SmoothAndTrackRunOnTheLiveScreen) {
    const VelmoraTest::TempDir dir;
    auto shot = [&dir](const std::string& options) {
        const auto file = dir / "live.png";
        const Result r = RunVelmora("--headless --screen WebCamVelmoraSample --size 640x480 " +
                                    options + " --screenshot '" + file.string() + "'");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        cv::Mat image = cv::imread(file.string());
        std::filesystem::remove(file);
        return image;
    };
    const cv::Mat plain = shot("");
    const cv::Mat steadied = shot("--smooth --track --hold-frames 5");
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(steadied.size(), plain.size());
    EXPECT_EQ(cv::norm(plain, steadied, cv::NORM_INF), 0.0);
}

TEST(Launcher, DesignsThatShareAnIdAreWarnedAboutBeforeTheScreenRuns) {
    const VelmoraTest::TempDir dir;
    // The second differs from the first only in a cell that does not change the id.
    const auto file = dir.write("designs.json", R"({"designs": [
            {"gridSize": 5, "data": [0,1,1,1,1, 1,0,0,0,1, 0,1,0,0,0, 0,1,0,0,0, 0,1,0,0,0]},
            {"gridSize": 5, "data": [0,1,1,1,1, 0,0,0,0,1, 0,1,0,0,0, 0,1,0,0,0, 0,1,0,0,0]}]})");
    const Result r =
        RunVelmora("--headless --screen Texture2DVelmoraSample --designs '" + file.string() + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto warning = r.out.find("design 0 and design 1 share id 89");
    ASSERT_NE(warning, std::string::npos) << r.out;
    EXPECT_LT(warning, r.out.find("Screen.width "));
    // The default designs are fine: no warning.
    const Result plain = RunVelmora("--headless --screen Texture2DVelmoraSample");
    EXPECT_EQ(plain.out.rfind("Screen.width ", 0), 0u) << plain.out.substr(0, 200);
}

TEST(Launcher, FamilyReplacesTheDesignsAndItsSharedIdsAreOneWarning) {
    const Result r =
        RunVelmora("--headless --screen Texture2DVelmoraSample --family apriltag:tag16h5");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto warning = r.out.find("apriltag:tag16h5: ");
    ASSERT_NE(warning, std::string::npos) << r.out.substr(0, 400);
    EXPECT_LT(warning, r.out.find("Screen.width "));
    EXPECT_EQ(r.out.find("share id"), std::string::npos) << "one line per pair";
}

TEST(Launcher, TheSyntheticRoomHangsAHundredDesignsOfALargeFamily) {
    // Every design's picture in the room would take gigabytes for families of thousands.
    const Result r = RunVelmora(
        "--headless --camera sim --screen WebCamVelmoraSample --family aruco:DICT_4X4_250");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("camera: synthetic (its room shows the first 100 of 250 designs)"),
              std::string::npos)
        << r.out.substr(0, 400);
    const Result small = RunVelmora("--headless --camera sim --screen WebCamVelmoraSample");
    EXPECT_NE(small.out.find("camera: synthetic\n"), std::string::npos) << small.out.substr(0, 400);
}

TEST(Launcher, CalibrationFileReplacesTheDefaultCameraModel) {
    const VelmoraTest::TempDir dir;
    const auto file =
        dir.write("camera.yml",
                  "%YAML:1.0\n---\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n"
                  "   dt: d\n   data: [ 900., 0., 410., 0., 905., 300., 0., 0., 1. ]\n"
                  "distortion_coefficients: !!opencv-matrix\n   rows: 5\n   cols: 1\n   dt: d\n"
                  "   data: [ 0., 0., 0., 0., 0. ]\n");
    const Result r = RunVelmora("--headless --screen Texture2DVelmoraSample --calibration '" +
                                file.string() + "'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("camMatrix [900, 0, 410;"), std::string::npos) << r.out.substr(0, 600);
}

TEST(Launcher, RobustDetectionFindsTheMarkersOfADimPicture) {
    // The bundled picture at 40 % brightness: every pixel is below the fixed threshold.
    cv::Mat picture = cv::imread(std::string(VELMORA_ASSETS_DIR) + "/pictures/sample.png");
    ASSERT_FALSE(picture.empty());
    picture.convertTo(picture, -1, 0.4);
    const VelmoraTest::TempDir dir;
    const auto file = dir / "dim.png";
    ASSERT_TRUE(cv::imwrite(file.string(), picture));
    const std::string still =
        "--headless --screen Texture2DVelmoraSample --picture '" + file.string() + "'";
    const Result classic = RunVelmora(still);
    const Result robust = RunVelmora(still + " --robust");
    ASSERT_EQ(classic.exitCode, 0) << classic.err;
    ASSERT_EQ(robust.exitCode, 0) << robust.err;
    EXPECT_EQ(classic.out.find("transformationM "), std::string::npos);
    EXPECT_NE(robust.out.find("transformationM "), std::string::npos);
}

// The launcher's --marker-length reaches the screens: the logged translation is in metres.
TEST(Launcher, MarkerLengthLogsTranslationsInMetres) {
    // The depth (row 2, column 3) of the first logged transformationM.
    const auto depth = [](const std::string& out) {
        std::istringstream lines(out.substr(out.find("transformationM ") + 16));
        std::string row;
        for (int r = 0; r < 3; ++r) std::getline(lines, row);
        return std::stod(row.substr(row.rfind('\t') + 1));
    };
    const std::string still = "--headless --screen Texture2DVelmoraSample";
    const Result sides = RunVelmora(still);
    const Result metres = RunVelmora(still + " --marker-length 0.05");
    ASSERT_EQ(sides.exitCode, 0) << sides.err;
    ASSERT_EQ(metres.exitCode, 0) << metres.err;
    ASSERT_NE(sides.out.find("transformationM "), std::string::npos);
    EXPECT_NEAR(depth(metres.out), 0.05 * depth(sides.out), 1e-4);
}

}  // namespace
