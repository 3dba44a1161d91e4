/*
 * Checks how a picture size and a screen size become a preview scale, an orthographic camera size,
 * a pinhole intrinsic matrix and the AR camera's field of view. Most of the tests build a fresh
 * scene, run the setup on it, then compare the returned model with what was written to the quad
 * and the two cameras. The screen decides whether the picture is fitted by width or by height, and
 * that choice selects which OpenCV angle and correction factor give the field of view. Refused
 * input must leave the scene as it was, so validation has to come before the first write.
 */
#include "presentation/ARCameraModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineScene.h"
#include "platform/Scene.h"

namespace {

using Velmora::Camera;
using Velmora::Screen;
using Velmora::ScreenOrientation;
using VelmoraPresentationTest::EngineScene;
using VelmoraSample::ARCameraModel;

constexpr double kPi = 3.14159265358979323846;

// The comparison is strict, so a square screen counts as landscape.
Screen screenOf(int width, int height) {
    return Screen{width, height,
                  width < height ? ScreenOrientation::Portrait : ScreenOrientation::LandscapeLeft};
}

// The preview quad plus the two cameras, as an AR screen's scene holds them.
struct SetUpScene {
    // The object names here are the keys that the accessors below look up. The accessors
    // dereference the result of GetComponent, so both camera objects need their Camera before use.
    SetUpScene()
        : scene([](Velmora::Scene& s) {
              s.CreateObject("Quad");
              s.CreateObject("MainCamera").AddComponent<Camera>().orthographic = true;
              s.CreateObject("ARCamera").AddComponent<Camera>();
          }) {}

    Velmora::Transform& quad() { return scene.find("Quad").transform(); }
    Camera& mainCamera() { return *scene.find("MainCamera").GetComponent<Camera>(); }
    Camera& arCamera() { return *scene.find("ARCamera").GetComponent<Camera>(); }
    Velmora::Log& log() { return scene.engine.log(); }

    EngineScene scene;
};

// One picture size on one screen with the expected results. In these rows f is the longer picture
// side and the principal point is half of each side: 480x640 gives f 640, cx 240, cy 320.
// imageSizeScale is 1 when the height fits and screenHeight / screenWidth when the width fits, as
// in 1920 / 1080 = 1.777778.
struct Case {
    int w, h, screenWidth, screenHeight;
    bool fitsWidth;
    float orthographicSize, imageSizeScale;
    double f, cx, cy;
    double imageWidth, imageHeight;
    double fovXScale, fovYScale;
};

std::string describe(const Case& c) {
    return std::to_string(c.w) + "x" + std::to_string(c.h) + " on " +
           std::to_string(c.screenWidth) + "x" + std::to_string(c.screenHeight);
}

TEST(ARCameraModel, FitsPreviewBuildsIntrinsicsAndSetsFieldOfView) {
    // The smaller of the two screen-to-picture ratios decides the fit. For 640x480 on 1080x1920
    // they are 1080 / 640 = 1.69 and 1920 / 480 = 4, so the width fits. The screen then shows 640
    // * 1920 / 1080 = 1137.78 picture pixels from top to bottom, and half of that is the
    // orthographic size 568.89. On 1920x1080 the ratios are 3 and 2.25, so the height fits and the
    // size is 480 / 2 = 240.
    const std::vector<Case> cases = {
        // Equal scales take the height-fitting branch.
        {640, 480, 800, 600, false, 240.0f, 1.0f, 640, 320, 240, 640, 480, 1, 1},
        {640, 480, 1920, 1080, false, 240.0f, 1.0f, 640, 320, 240, 640, 480, 1, 1},
        {640, 480, 1080, 1920, true, 568.8889f, 1.777778f, 640, 320, 240, 1137.778, 853.333,
         1.06048, 1.04730},
        {480, 640, 1920, 1080, false, 320.0f, 1.0f, 640, 240, 320, 480, 640, 1, 1},
        {480, 640, 1080, 1920, true, 426.6667f, 1.777778f, 640, 240, 320, 853.333, 1137.778,
         1.04730, 1.06048},
        // Odd sizes give half-pixel centres.
        {641, 481, 1920, 1080, false, 240.5f, 1.0f, 641, 320.5, 240.5, 641, 481, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c));
        // A new scene per row keeps values written by the previous row from satisfying this one.
        SetUpScene s;
        const Screen screen = screenOf(c.screenWidth, c.screenHeight);
        const ARCameraModel model = VelmoraSample::SetUpCameraModel(
            c.w, c.h, screen, s.quad(), s.mainCamera(), s.arCamera(), s.log());

        // The quad measures one world unit per picture pixel, which is why orthographicSize can be
        // read as a number of picture pixels.
        EXPECT_EQ(s.quad().localScale, Velmora::Vec3(c.w, c.h, 1));
        EXPECT_EQ(model.fitsWidth, c.fitsWidth);
        EXPECT_NEAR(s.mainCamera().orthographicSize, c.orthographicSize, 1e-3);
        EXPECT_NEAR(model.imageSizeScale, c.imageSizeScale, 1e-6);

        ASSERT_EQ(model.camMatrix.type(), CV_64FC1);
        // The type and size are asserted first because the conversion to Matx33d below relies on a
        // 3x3 matrix.
        ASSERT_EQ(model.camMatrix.size(), cv::Size(3, 3));
        const cv::Matx33d expectedK(c.f, 0, c.cx, 0, c.f, c.cy, 0, 0, 1);
        // A difference of exactly zero is a fair demand: the expected entries are whole or half
        // numbers, which a double holds without rounding.
        EXPECT_EQ(cv::norm(cv::Matx33d(model.camMatrix) - expectedK), 0.0);
        ASSERT_EQ(model.distCoeffs.type(), CV_64FC1);
        EXPECT_EQ(model.distCoeffs.total(), 4u);
        EXPECT_EQ(cv::countNonZero(model.distCoeffs), 0);

        EXPECT_NEAR(model.imageSize.width, c.imageWidth, 1e-3);
        EXPECT_NEAR(model.imageSize.height, c.imageHeight, 1e-3);
        EXPECT_NEAR(model.fovXScale, c.fovXScale, 1e-4);
        EXPECT_NEAR(model.fovYScale, c.fovYScale, 1e-4);

        // What puts objects on their markers: the AR camera sees exactly the image rows that the
        // main camera shows, 2 * half-height of them, through the pinhole of focal length f.
        // (OpenCV measures the extent rounded to whole pixels, hence the small tolerance.)
        const double expectedFov = 2.0 * std::atan(c.orthographicSize / c.f) * 180.0 / kPi;
        EXPECT_NEAR(s.arCamera().fieldOfView, expectedFov, 0.03);
        EXPECT_EQ(model.fieldOfView, s.arCamera().fieldOfView);
        // A camera's field of view is vertical, yet a width fit takes the x pair. The extended
        // picture width equals the screen's height in picture pixels: 1137.78 is 2 * 568.89. With
        // a height fit the y pair already spans the screen.
        const double chosen =
            c.fitsWidth ? model.fovXScale * model.fovx : model.fovYScale * model.fovy;
        // Exact equality holds only if the product is formed in double and narrowed to float once,
        // so rounding the factors earlier could fail here.
        EXPECT_EQ(s.arCamera().fieldOfView, static_cast<float>(chosen));
    }
}

// OpenCV adds the angles on both sides of the principal point. That point stays at 320 while the
// width grows to 1138, so the sides are unequal: 26.57 + 51.96 = 78.53 degrees. The camera needs
// the symmetric angle 2 * atan(568.89 / 640) = 83.27, and fovXScale, about 1.0605, makes up the
// difference.
TEST(ARCameraModel, OpenCVMeasuresTheRoundedSizeFromTheActualPrincipalPoint) {
    SetUpScene s;
    const ARCameraModel model = VelmoraSample::SetUpCameraModel(
        640, 480, screenOf(1080, 1920), s.quad(), s.mainCamera(), s.arCamera(), s.log());
    // imageSize 1137.78 x 853.33 is passed as 1138 x 853.
    EXPECT_NEAR(model.fovx, (std::atan2(320, 640) + std::atan2(1138 - 320, 640)) * 180 / kPi, 1e-9);
    EXPECT_NEAR(model.fovy, (std::atan2(240, 640) + std::atan2(853 - 240, 640)) * 180 / kPi, 1e-9);
    EXPECT_NEAR(model.fovx, 78.53, 0.01);
    EXPECT_NEAR(s.arCamera().fieldOfView, 83.27, 0.01);
    EXPECT_DOUBLE_EQ(model.focalLength, 640);
    EXPECT_EQ(model.principalPoint, cv::Point2d(320, 240));
    EXPECT_DOUBLE_EQ(model.aspectRatio, 1);
}

TEST(ARCameraModel, LogsEveryValueInOrderWithItsLabel) {
    SetUpScene s;
    // The sink has to be attached before the setup runs, or the entries would be missed.
    Velmora::MemoryLogSink sink(s.log());
    const ARCameraModel model = VelmoraSample::SetUpCameraModel(
        640, 480, screenOf(1080, 1920), s.quad(), s.mainCamera(), s.arCamera(), s.log());

    const std::vector<std::string>& entries = sink.entries();
    // The trailing space belongs to each label, since valueOf cuts off exactly the label's length
    // before parsing the number.
    const std::vector<std::string> labels = {
        "Screen.width ",   "camMatrix ", "distCoeffs ", "imageSize ",   "apertureWidth ",
        "apertureHeight ", "fovx ",      "fovy ",       "focalLength ", "principalPoint ",
        "aspectratio ",    "fovXScale ", "fovYScale "};
    // A fatal check, because the fixed indices below would run past the end of a shorter log.
    ASSERT_EQ(entries.size(), labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // rfind with start position 0 can match at the beginning only, which makes it a prefix
        // test.
        EXPECT_EQ(entries[i].rfind(labels[i], 0), 0u) << entries[i];
    }
    EXPECT_EQ(entries[0], "Screen.width 1080 Screen.height 1920 Screen.orientation Portrait");
    EXPECT_EQ(entries[1], "camMatrix [640, 0, 320;\n 0, 640, 240;\n 0, 0, 1]");
    EXPECT_EQ(entries[4], "apertureWidth 0");
    EXPECT_EQ(entries[5], "apertureHeight 0");

    // Scalars are logged with their value after the label.
    auto valueOf = [&](std::size_t i) { return std::stod(entries[i].substr(labels[i].size())); };
    // The tolerances leave room for the digits lost when the values are written as text.
    EXPECT_NEAR(valueOf(6), model.fovx, 1e-3);
    EXPECT_NEAR(valueOf(7), model.fovy, 1e-3);
    EXPECT_NEAR(valueOf(8), model.focalLength, 1e-3);
    EXPECT_NEAR(valueOf(11), model.fovXScale, 1e-5);
    EXPECT_NEAR(valueOf(12), model.fovYScale, 1e-5);
    // The exact extent is logged, not the rounded size OpenCV was given.
    EXPECT_NE(entries[3].find("1137.78"), std::string::npos) << entries[3];
    EXPECT_NE(entries[3].find("853.333"), std::string::npos) << entries[3];
}

// The still-image screen logs its picture between the screen line and the rest.
TEST(ARCameraModel, StepsCanRunSeparately) {
    SetUpScene s;
    Velmora::MemoryLogSink sink(s.log());
    const Screen screen = screenOf(1920, 1080);
    VelmoraSample::SetUpPreview(640, 480, screen, s.quad(), s.log());
    // The preview step logs the screen line alone. The intrinsics step adds the other twelve
    // entries, which gives the 13 of the combined call.
    ASSERT_EQ(sink.entries().size(), 1u);
    EXPECT_EQ(s.quad().localScale, Velmora::Vec3(640, 480, 1));
    EXPECT_EQ(s.arCamera().fieldOfView, Camera{}.fieldOfView) << "only the preview is touched";

    VelmoraSample::SetUpCameraIntrinsics(640, 480, screen, s.mainCamera(), s.arCamera(), s.log());
    ASSERT_EQ(sink.entries().size(), 13u);
    EXPECT_EQ(sink.entries()[1].rfind("camMatrix ", 0), 0u);
    // The picture fits by height here, so the angle is 2 * atan(240 / 640) = 41.11 degrees.
    EXPECT_NEAR(s.arCamera().fieldOfView, 41.11, 0.01);
}

// Each row breaks one of the four sizes, with zero or a negative number, and leaves the other
// three valid.
TEST(ARCameraModel, RejectsNonPositiveSizesWithoutTouchingTheScene) {
    struct Bad {
        int w, h, screenWidth, screenHeight;
    };
    for (const Bad b : {Bad{0, 480, 1920, 1080}, Bad{640, -1, 1920, 1080}, Bad{640, 480, 0, 1080},
                        Bad{640, 480, 1920, 0}}) {
        SetUpScene s;
        Velmora::MemoryLogSink sink(s.log());
        const Screen screen{b.screenWidth, b.screenHeight, ScreenOrientation::LandscapeLeft};
        const float orthographicSize = s.mainCamera().orthographicSize;
        const float fieldOfView = s.arCamera().fieldOfView;
        // The exception is caught by hand because its message is examined too. It must name the
        // picture size even when the screen is at fault, as in 640x480 for a screen width of 0.
        try {
            VelmoraSample::SetUpCameraModel(b.w, b.h, screen, s.quad(), s.mainCamera(),
                                            s.arCamera(), s.log());
            ADD_FAILURE() << "accepted " << b.w << "x" << b.h << " on " << b.screenWidth << "x"
                          << b.screenHeight;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(
                std::string(error.what()).find(std::to_string(b.w) + "x" + std::to_string(b.h)),
                std::string::npos)
                << error.what();
        }
        EXPECT_EQ(s.quad().localScale, Velmora::Vec3(1, 1, 1));
        EXPECT_EQ(s.mainCamera().orthographicSize, orthographicSize);
        EXPECT_EQ(s.arCamera().fieldOfView, fieldOfView);
        // Not even the screen line may be logged, so the sizes have to be checked before the first
        // log call.
        EXPECT_TRUE(sink.entries().empty());
    }
}

TEST(ARCameraModel, CalibrationReplacesTheDefaultModelScaledToThePictures) {
    VelmoraCalibration::CameraModel calibration;
    calibration.camMatrix = (cv::Mat_<double>(3, 3) << 1400, 0, 600, 0, 1380, 500, 0, 0, 1);
    // Five coefficients, where the default model has four, show that the vector is passed through
    // with its own length.
    calibration.distCoeffs = (cv::Mat_<double>(5, 1) << 0.1, -0.05, 0.001, 0.002, 0.01);
    struct Row {
        std::optional<cv::Size> calibratedFor;
        double scale;  // of the calibration's focal lengths and principal point
    };
    // Without a calibration size the matrix is used as it stands. For 1280x960 the 640x480 picture
    // is half as large, so fx 1400 becomes 700, fy 690, and the principal point (300, 250).
    for (const Row row :
         {Row{std::nullopt, 1.0}, Row{cv::Size(640, 480), 1.0}, Row{cv::Size(1280, 960), 0.5}}) {
        calibration.imageSize = row.calibratedFor;
        SetUpScene s;
        const ARCameraModel model =
            VelmoraSample::SetUpCameraModel(640, 480, screenOf(1920, 1080), s.quad(),
                                            s.mainCamera(), s.arCamera(), s.log(), &calibration);
        const cv::Matx33d expected(1400 * row.scale, 0, 600 * row.scale, 0, 1380 * row.scale,
                                   500 * row.scale, 0, 0, 1);
        EXPECT_LT(cv::norm(cv::Matx33d(model.camMatrix) - expected), 1e-9) << model.camMatrix;
        // Distortion coefficients act on coordinates already divided by the focal length, so they
        // stay the same when the picture is scaled.
        EXPECT_EQ(cv::norm(model.distCoeffs, calibration.distCoeffs), 0.0);
        // The picture spans the screen's height: the AR camera sees its 480 rows through fy.
        const double fy = 1380 * row.scale;
        // The principal point has no part in the expected angle, although cy is 500 or 250 rather
        // than 240. At half scale the result is 2 * atan(240 / 690), about 38.4 degrees.
        EXPECT_NEAR(s.arCamera().fieldOfView, 2 * std::atan(240 / fy) * 180 / kPi, 0.01);
    }

    // Made for pictures of another shape: refused before anything changes.
    calibration.imageSize = cv::Size(1280, 720);
    SetUpScene s;
    EXPECT_THROW(
        VelmoraSample::SetUpCameraModel(640, 480, screenOf(1920, 1080), s.quad(), s.mainCamera(),
                                        s.arCamera(), s.log(), &calibration),
        std::invalid_argument);
    EXPECT_EQ(s.quad().localScale, Velmora::Vec3(1, 1, 1));
}

}  // namespace
