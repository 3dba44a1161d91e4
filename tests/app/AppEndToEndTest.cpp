// The application offscreen with the real GL renderer: the virtual objects really cover their
// markers in the rendered picture, for the still image (both modes) and the live camera.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "designs/DesignsFile.h"
#include "detection/BuiltInDesign.h"
#include "detection/MarkerDetector.h"
#include "detection/MarkerImage.h"
#include "detection/PinholeModel.h"
#include "platform/Camera.h"
#include "platform/Engine.h"
#include "platform/capture/ScriptedCamera.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/headless/HeadlessBackend.h"
#include "platform/sensors/ScriptedGyroscope.h"
#include "presentation/MarkerSettings.h"
#include "presentation/scenes/Scenes.h"
#include "presentation/screens/LiveCameraSample.h"
#include "presentation/screens/ScreenNames.h"

namespace {

namespace Names = VelmoraSample::ScreenNames;
using Quad = std::array<cv::Point2f, 4>;

// The window size of each App below, so ToScreen's results and the screenshots share these pixel
// coordinates. The last tests build their own backend where they need another size.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;

std::filesystem::path Assets() { return VELMORA_ASSETS_DIR; }

// The built-in design comes first, then those of default.json in file order. The order matters:
// the live test pairs designs[i] with the i-th marker of the camera's view.
std::vector<OpenCVVelmora::MarkerDesign> SceneDesigns() {
    std::vector<OpenCVVelmora::MarkerDesign> designs{OpenCVVelmora::builtInDesign()};
    for (auto& d : VelmoraDesigns::readDesignsFile(Assets() / "designs" / "default.json")) {
        designs.push_back(d);
    }
    return designs;
}

// imread delivers BGR, while the detector and the texture are fed RGBA here, so the channels are
// swapped once for both. A missing file gives an empty image, on which cvtColor throws.
cv::Mat SamplePicture() {
    const cv::Mat bgr = cv::imread((Assets() / "pictures" / "sample.png").string());
    cv::Mat rgba;
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    return rgba;
}

// The application's default camera model for an image of this size.
cv::Mat CameraModelFor(const cv::Mat& image) {
    return cv::Mat(OpenCVVelmora::defaultCameraMatrix(image.size()));
}

// One marker found in a picture, its corners in that picture's pixels; ToScreen turns them into
// screen pixels.
struct Detection {
    int id;
    Quad corners;
};

// Runs a detector of its own on the picture, apart from the application, to get the expected
// marker positions. The result keeps the detector's order, on which the camera mode tests rely
// when they take found[0] as the first marker.
std::vector<Detection> Detect(const cv::Mat& image,
                              const std::vector<OpenCVVelmora::MarkerDesign>& designs) {
    // Four zero coefficients mean a lens without distortion, so only the default camera matrix
    // shapes the result.
    OpenCVVelmora::MarkerDetector detector(CameraModelFor(image), cv::Mat::zeros(4, 1, CV_64F),
                                           designs);
    detector.processFrame(image, 1);
    std::vector<Detection> found;
    for (const auto& marker : detector.getFindMarkers()) {
        Detection d{marker->id, {}};
        for (int k = 0; k < 4; ++k) d.corners[k] = marker->points[k];
        found.push_back(d);
    }
    return found;
}

// Where an image point of the preview (w x h, filmed by the main camera) lands on the screen.
Quad ToScreen(const Quad& imageCorners, int w, int h, const Velmora::Engine& engine) {
    const Velmora::SceneObject* cameraObject = engine.scene().Find("Main Camera");
    const auto* camera = cameraObject->GetComponent<Velmora::Camera>();
    Quad screen;
    for (int k = 0; k < 4; ++k) {
        // Image pixels start at the top left with y down; the preview plane is centred on the
        // origin with y up, one world unit per pixel. For 640 x 480, pixel (0, 0) becomes (-320,
        // 240) and pixel (640, 480) becomes (320, -240).
        const Velmora::Vec3 world(imageCorners[k].x - w * 0.5f, h * 0.5f - imageCorners[k].y, 0.0f);
        // Goes through the scene's own camera and the current screen size, so a screen with a
        // "Main Camera" must be loaded, and its app still alive, when this is called.
        const Velmora::Vec3 p = camera->WorldToScreenPoint(world, engine.screen());
        screen[k] = {p.x, p.y};
    }
    return screen;
}

// Share of the pixels inside the quad (shrunk a little towards its centre, so edges do not
// count) that are clearly coloured: the markers are black and white, the objects are not.
double ColouredShare(const cv::Mat& screenshot, const Quad& quad) {
    cv::Point2f centre(0, 0);
    for (const auto& p : quad) centre += p * 0.25f;
    std::vector<cv::Point> polygon;
    // A corner 100 pixels from the centre moves to 85, which leaves about 72 % of the area. That
    // gives the detected corners and the rendered edges room to differ by a few pixels.
    for (const auto& p : quad) polygon.emplace_back(centre + (p - centre) * 0.85f);
    cv::Mat mask = cv::Mat::zeros(screenshot.size(), CV_8UC1);
    // The mask has the screenshot's size, so any part of the quad off the screen is clipped and
    // not counted.
    cv::fillConvexPoly(mask, polygon, cv::Scalar(255));
    int inside = 0, coloured = 0;
    for (int y = 0; y < screenshot.rows; ++y) {
        for (int x = 0; x < screenshot.cols; ++x) {
            if (!mask.at<uchar>(y, x)) continue;
            const auto& px = screenshot.at<cv::Vec4b>(y, x);
            // Only the three colour channels are compared, without alpha. The spread is 0 for any
            // grey, black or white, whatever its brightness: (128, 128, 128) gives 0, while (200,
            // 120, 90) gives 110 and counts as coloured.
            const int hi = std::max({px[0], px[1], px[2]});
            const int lo = std::min({px[0], px[1], px[2]});
            ++inside;
            if (hi - lo > 40) ++coloured;
        }
    }
    // A quad wholly off the screen has no pixels inside; it gives 0 instead of a division by zero,
    // and so fails a check that an object covers it.
    return inside > 0 ? static_cast<double>(coloured) / inside : 0.0;
}

// The application as the tests run it. The member order is needed: the engine is given the
// gyroscope's address and the backend is built on the engine, so each must be built before its
// user and destroyed after it. The camera is not owned; the caller keeps it alive longer than the
// App, and null means no camera service.
struct App {
    explicit App(std::shared_ptr<VelmoraSample::SceneContent> content,
                 Velmora::CameraCapture* camera = nullptr)
        : engine(std::make_unique<Velmora::SteppedClock>(1.0 / 30.0),
                 Velmora::EngineServices{camera, &gyroscope, nullptr}),
          backend(engine, kScreenWidth, kScreenHeight) {
        // The scenes must be registered before a test can load one by name with LoadScreen.
        VelmoraSample::RegisterScenes(engine, std::move(content));
    }
    Velmora::ScriptedGyroscope gyroscope;
    Velmora::Engine engine;
    Velmora::HeadlessBackend backend;
};

// Builds the content for one App. The texture is created with the picture's exact size before the
// pixels are copied in. moveCamera picks the mode: false places objects on the markers, true is
// camera mode.
std::shared_ptr<VelmoraSample::SceneContent> StillContent(
    const cv::Mat& picture, std::vector<OpenCVVelmora::MarkerDesign> designs, bool moveCamera) {
    auto content = std::make_shared<VelmoraSample::SceneContent>();
    content->designs = std::move(designs);
    content->picture = std::make_shared<Velmora::Texture2D>(picture.cols, picture.rows);
    Velmora::MatToTexture(picture, *content->picture);
    content->shouldMoveARCamera = moveCamera;
    return content;
}

TEST(AppEndToEnd, StillImageObjectsCoverEveryMarker) {
    const cv::Mat picture = SamplePicture();
    const auto designs = SceneDesigns();
    const auto found = Detect(picture, designs);
    // Without this the loop below could pass on an empty list, having checked nothing.
    ASSERT_GE(found.size(), 4u);

    App app(StillContent(picture, designs, false));
    app.engine.LoadScreen(Names::Texture2DVelmoraSample);
    app.backend.RunFrames(2);
    const cv::Mat shot = app.backend.Screenshot();

    for (const auto& marker : found) {
        const Quad onScreen = ToScreen(marker.corners, picture.cols, picture.rows, app.engine);
        EXPECT_GT(ColouredShare(shot, onScreen), 0.8) << "marker id " << marker.id;
    }
}

TEST(AppEndToEnd, StillImageCameraModeShowsTheFirstDesignOnTheFirstMarkerOnly) {
    const cv::Mat picture = SamplePicture();
    auto designs = SceneDesigns();
    const auto found = Detect(picture, designs);
    ASSERT_GE(found.size(), 2u);
    // Camera mode acts only when the first marker found is of the first design: put its design
    // first.
    std::stable_partition(designs.begin(), designs.end(), [&](const auto& d) {
        // The id is computed by MarkerSettings from the design, then compared with the detected
        // one. Designs with that id move to the front and the rest keep their order.
        OpenCVVelmora::MarkerSettings probe;
        probe.markerDesign = d;
        return probe.getMarkerId() == found[0].id;
    });

    App app(StillContent(picture, designs, true));
    app.engine.LoadScreen(Names::Texture2DVelmoraSample);
    app.backend.RunFrames(2);
    const cv::Mat shot = app.backend.Screenshot();

    EXPECT_GT(
        ColouredShare(shot, ToScreen(found[0].corners, picture.cols, picture.rows, app.engine)),
        0.8);
    // Starts at 1 because marker 0 is the one that must be covered. The others must stay nearly
    // free of colour, which shows that no object was drawn on them.
    for (std::size_t i = 1; i < found.size(); ++i) {
        const Quad onScreen = ToScreen(found[i].corners, picture.cols, picture.rows, app.engine);
        EXPECT_LT(ColouredShare(shot, onScreen), 0.2) << "marker " << i;
    }
}

// In metres (a 2 mm marker here, so the objects stand closer than the AR camera's default near
// plane) the rendered picture is the one in marker sides, in both modes.
TEST(AppEndToEnd, StillImageInMetresRendersTheSamePicture) {
    const cv::Mat picture = SamplePicture();
    auto designs = SceneDesigns();
    const auto found = Detect(picture, designs);
    ASSERT_GE(found.size(), 1u);
    // The first marker's design first, so that camera mode shows something too.
    std::stable_partition(designs.begin(), designs.end(), [&](const auto& d) {
        OpenCVVelmora::MarkerSettings probe;
        probe.markerDesign = d;
        return probe.getMarkerId() == found[0].id;
    });
    for (const bool cameraMode : {false, true}) {
        SCOPED_TRACE(cameraMode ? "camera mode" : "object mode");
        cv::Mat shots[2];
        for (int run = 0; run < 2; ++run) {
            auto content = StillContent(picture, designs, cameraMode);
            // Run 0 keeps the content's default length as the reference; only run 1 sets metres.
            // Each run has a new content and App, so no state passes from one to the other.
            if (run == 1) content->markerLength = 0.002f;
            App app(content);
            app.engine.LoadScreen(Names::Texture2DVelmoraSample);
            app.backend.RunFrames(2);
            shots[run] = app.backend.Screenshot();
            const Quad first = ToScreen(found[0].corners, picture.cols, picture.rows, app.engine);
            // Checked in each run before the comparison, since two pictures that both lack the
            // objects would also be equal.
            EXPECT_GT(ColouredShare(shots[run], first), 0.8) << "run " << run;
        }
        cv::Mat difference, changed;
        cv::absdiff(shots[0], shots[1], difference);
        cv::cvtColor(difference, difference, cv::COLOR_RGBA2GRAY);
        // Only grey differences above 40 count as changed. A 1280 x 720 screenshot has 921600
        // pixels, so fewer than 921 of them may change.
        cv::threshold(difference, changed, 40, 255, cv::THRESH_BINARY);
        // Only edge pixels may differ, by rounding.
        EXPECT_LT(cv::countNonZero(changed), static_cast<int>(shots[0].total() / 1000));
    }
}

TEST(AppEndToEnd, LiveCameraObjectsFollowTheMovingMarkers) {
    const auto designs = SceneDesigns();
    std::vector<cv::Mat> pictures;
    // One picture per design in the same order, so that index i below means the same marker in the
    // view and in designs.
    for (const auto& d : designs) pictures.push_back(OpenCVVelmora::drawMarkerImageRGBA(d, 24));
    Velmora::SyntheticCamera camera(Velmora::HangInRow(pictures, 0.16f, 1.0f, 0.06f));

    auto content = StillContent(SamplePicture(), designs, false);
    App app(content, &camera);
    app.engine.LoadScreen(Names::WebCamVelmoraSample);

    int checkedFrames = 0;
    for (int step = 0; step < 6; ++step) {
        // Six rounds of ten frames check the moving markers at six different moments.
        app.backend.RunFrames(10);
        const cv::Mat shot = app.backend.Screenshot();
        // Asks the synthetic camera where its markers are for the frame just rendered. It must be
        // read before more frames run, or the corners and the screenshot would belong to different
        // moments.
        const auto view = camera.View(app.engine.frameCount(), 640, 480);
        for (std::size_t i = 0; i < view.markers.size(); ++i) {
            Quad frameCorners;
            for (int k = 0; k < 4; ++k) frameCorners[k] = view.markers[i].frameCorners[k];
            // The picture's corners include its quiet zone; the marker is the inner part.
            const int cells = designs[i].gridSize + 4;
            Quad marker;
            cv::Point2f centre(0, 0);
            for (const auto& p : frameCorners) centre += p * 0.25f;
            for (int k = 0; k < 4; ++k) {
                // Drops one cell on each side. With gridSize 5 the picture is 9 cells wide and the
                // marker 7, so a corner 90 pixels from the centre moves to 70.
                marker[k] = centre + (frameCorners[k] - centre) * (float(cells - 2) / cells);
            }
            EXPECT_GT(ColouredShare(shot, ToScreen(marker, 640, 480, app.engine)), 0.8)
                << "frame " << app.engine.frameCount() << " marker " << i;
        }
        ++checkedFrames;
    }
    EXPECT_EQ(checkedFrames, 6);
}

// The marker display fits the marker into the part of the screen above its button bar (whose
// title names the design), landscape and portrait, where the bar wraps to two rows.
TEST(AppEndToEnd, MarkerDisplayKeepsTheButtonBarOffTheMarker) {
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(720, 1280), cv::Size(400, 900)}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        auto content = std::make_shared<VelmoraSample::SceneContent>();
        content->designs = SceneDesigns();
        // Built by hand because App has a fixed size; this screen is run without camera or
        // gyroscope.
        Velmora::Engine engine;
        Velmora::HeadlessBackend backend(engine, size.width, size.height);
        VelmoraSample::RegisterScenes(engine, content);
        engine.LoadScreen(Names::ShowARMarker);
        backend.RunFrames(2);

        const auto* quad = engine.scene().Find("Quad");
        ASSERT_NE(quad, nullptr);
        const auto* camera = engine.scene().Find("Main Camera")->GetComponent<Velmora::Camera>();
        const Velmora::Vec3 half = quad->transform().localScale * 0.5f;
        // World y points up, so the top left corner is -half.x, +half.y; on the screen y grows
        // downwards. The half pixel allowed below absorbs rounding.
        const Velmora::Vec3 topLeft = camera->WorldToScreenPoint(
            quad->transform().WorldPosition() + Velmora::Vec3(-half.x, half.y, 0), engine.screen());
        const Velmora::Vec3 bottomRight = camera->WorldToScreenPoint(
            quad->transform().WorldPosition() + Velmora::Vec3(half.x, -half.y, 0), engine.screen());
        EXPECT_GE(topLeft.x, -0.5f);
        EXPECT_GE(topLeft.y, -0.5f);
        EXPECT_LE(bottomRight.x, size.width + 0.5f);
        ASSERT_FALSE(backend.ui().buttonRects().empty());
        for (const auto& button : backend.ui().buttonRects()) {
            // The marker's lower edge must lie at or above the top of each button, so every row of
            // a wrapped bar is checked.
            EXPECT_LE(bottomRight.y, button.y) << button.label << " overlaps the marker";
        }
        // As large as the free area allows: it touches its sides or its top and bottom.
        const float freeHeight = size.height - engine.screen().uiInsets.bottom;
        // One pixel of slack for rounding: on the 400 x 900 screen the marker spans the width when
        // it is more than 399 pixels wide. One of the two directions is enough, as the shorter one
        // limits the size.
        const bool spansWidth = bottomRight.x - topLeft.x > size.width - 1.0f;
        const bool spansHeight = bottomRight.y - topLeft.y > freeHeight - 1.0f;
        EXPECT_TRUE(spansWidth || spansHeight);
    }
}

// Without a camera the live screen says so at its top, wrapped to fit a narrow portrait screen.
TEST(AppEndToEnd, LiveScreenShowsAMissingCameraOnScreen) {
    const cv::Size size(600, 1000);
    auto content = std::make_shared<VelmoraSample::SceneContent>();
    content->designs = SceneDesigns();
    content->noCameraAdvice = "connect a webcam and press Play, or start with --camera sim";
    // The engine does get a capture service, but one made from an empty list.
    Velmora::ScriptedCamera camera({});
    Velmora::Engine engine(std::make_unique<Velmora::SteppedClock>(1.0 / 30.0),
                           Velmora::EngineServices{&camera, nullptr, nullptr});
    Velmora::HeadlessBackend backend(engine, size.width, size.height);
    engine.screen().orientation = Velmora::ScreenOrientation::Portrait;
    VelmoraSample::RegisterScenes(engine, content);
    engine.LoadScreen(Names::WebCamVelmoraSample);
    backend.RunFrames(3);
    const cv::Mat shown = backend.Screenshot();
    // at(0) throws if the screen has no such component, which fails the test here.
    auto* sample = engine.scene().FindComponents<VelmoraSample::LiveCameraSample>().at(0);
    ASSERT_NE(sample->statusPanel, nullptr);
    ASSERT_TRUE(sample->statusPanel->object().activeInHierarchy());
    // Hiding the panel and running one more frame redraws the screen without the message. The
    // comparison holds only while nothing else on the screen changes between the two screenshots.
    sample->statusPanel->object().SetActive(false);
    backend.RunFrames(1);

    // Where the message is: the difference to the same screen without it.
    cv::Mat difference;
    cv::absdiff(shown, backend.Screenshot(), difference);
    cv::cvtColor(difference, difference, cv::COLOR_RGBA2GRAY);
    // The smallest box around all changed pixels. With no change it is empty, which the next check
    // catches before the position is judged.
    const cv::Rect message = cv::boundingRect(difference > 0);
    ASSERT_GT(message.area(), 0) << "nothing shown";
    // The message must end within the top third: above row 333 of 1000.
    EXPECT_LT(message.y + message.height, size.height / 3) << "at the top";
    EXPECT_GT(message.x, 0) << "cut off on the left";
    EXPECT_LT(message.x + message.width, size.width) << "cut off on the right";
    EXPECT_GT(message.height, 2 * 24) << "more than one line";
}

TEST(AppEndToEnd, MenuButtonsLeadToEveryScreenAndBack) {
    // The live screen on the route gets a working camera this way; App brings the gyroscope for
    // the sensor screen.
    Velmora::SyntheticCamera camera;
    App app(StillContent(SamplePicture(), SceneDesigns(), false), &camera);
    app.engine.LoadScreen(Names::VelmoraSample);
    app.backend.RunFrames(1);

    const std::vector<std::pair<std::string, std::string>> routes = {
        {"Still Image", Names::Texture2DVelmoraSample},
        {"Live Camera", Names::WebCamVelmoraSample},
        {"Gyro Sensor", Names::GyroSensorVelmoraSample},
        {"Show AR Marker", Names::ShowARMarker},
        {"Licenses", Names::ShowLicense}};
    for (const auto& [label, screen] : routes) {
        // Presses the button in the first of the two frames, by its exact label. Each round relies
        // on the Back press of the one before it having returned to the menu, where these buttons
        // are.
        app.backend.RunFrames(2, {{label, 0}});
        EXPECT_EQ(app.engine.scene().name(), screen) << label;
        app.backend.RunFrames(2, {{"Back", 0}});
        EXPECT_EQ(app.engine.scene().name(), Names::VelmoraSample) << "back from " << screen;
    }
}

}  // namespace
