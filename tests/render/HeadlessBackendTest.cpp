/*
 * Runs a real Engine on the headless backend and checks what comes out: pixels, the button
 * rectangles the UI recorded, handler calls and exceptions. A test registers a screen builder on
 * the engine, loads that screen, then steps frames with RunFrames, which builds the scene, feeds
 * input to it and draws it. Screenshot then returns the last frame, so at least one frame must
 * have run before it. Input comes either as presses scripted by label and frame, or as pointer
 * events set on the UI between calls to RunFrames.
 */
#include "platform/headless/HeadlessBackend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "RenderFixtures.h"
#include "TempDir.h"
#include "platform/Engine.h"
#include "platform/Ui.h"

namespace Velmora {
namespace {

// The strips of the anchor cases are written out for this size: 80 is a third of 240, and 107 is a
// third of 320 rounded up, so the right strip starts at 320 - 107 = 213. Change them together.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A black screen with one button panel; handler calls are recorded with their frame.
struct PanelScene {
    UiAnchor anchor = UiAnchor::Bottom;
    std::vector<std::string> labels{"Go", "Back"};
    std::vector<std::pair<std::string, std::int64_t>> clicks;

    // The builder runs in frame 0, not in this call, and reads anchor and labels through this. Set
    // both before stepping frames, and keep the object in place while frames run, because the
    // button handlers write to clicks.
    void Register(Engine& engine) {
        engine.RegisterScreen("panel", [this, &engine](Scene& scene) {
            scene.CreateObject("Camera").AddComponent<Camera>();
            auto& panel = scene.CreateObject("Buttons").AddComponent<ButtonPanel>();
            panel.anchor = anchor;
            for (const std::string& label : labels) {
                // The label is captured by value because the handler runs long after the loop's
                // reference is gone; the frame number is read at the time of the press.
                panel.buttons.push_back({label, [this, &engine, label] {
                                             clicks.push_back({label, engine.frameCount()});
                                         }});
            }
        });
        engine.LoadScreen("panel");
    }
};

// The grey conversion ignores alpha, so an opaque black pixel counts as 0 and what remains is the
// number of visibly lit pixels. The region must lie within the frame, or OpenCV throws.
int CountNonBlack(const cv::Mat& frame, const cv::Rect& region) {
    cv::Mat grey;
    cv::cvtColor(frame(region), grey, cv::COLOR_RGBA2GRAY);
    return cv::countNonZero(grey);
}

class HeadlessBackendTest : public ::testing::Test {
protected:
    // The backend is built on the engine, so the engine must be declared first; members are
    // destroyed in reverse order, which also ends the backend before its engine.
    Engine engine;
    HeadlessBackend backend{engine, kWidth, kHeight};
    PanelScene scene;
};

TEST_F(HeadlessBackendTest, SetsTheScreenSizeAndBecomesTheRenderer) {
    EXPECT_EQ(engine.screen().width, kWidth);
    EXPECT_EQ(engine.screen().height, kHeight);
    EXPECT_EQ(engine.services().renderer, &backend.renderer());
    scene.Register(engine);
    backend.RunFrames(1);
    const cv::Mat shot = backend.Screenshot();
    EXPECT_EQ(shot.cols, kWidth);
    EXPECT_EQ(shot.rows, kHeight);
}

struct StripCase {
    const char* name;
    UiAnchor anchor;
    cv::Rect strip;  // where the panel must be drawn
};

class ButtonStripTest : public HeadlessBackendTest,
                        public ::testing::WithParamInterface<StripCase> {};

TEST_P(ButtonStripTest, ButtonsAreDrawnOnTheFirstFrameInTheirStripLeavingTheCentreFree) {
    const StripCase c = GetParam();
    scene.anchor = c.anchor;
    scene.Register(engine);

    // A single frame is the point here: buttons that needed a second frame to settle their layout
    // would fail the checks.
    backend.RunFrames(1);
    const cv::Mat shot = backend.Screenshot();

    const cv::Rect whole(0, 0, kWidth, kHeight);
    EXPECT_GT(CountNonBlack(shot, c.strip), 500) << "no buttons in the strip";
    // The strip lies inside the whole frame, so the difference is the number of lit pixels outside
    // the strip. This relies on the black background.
    EXPECT_EQ(CountNonBlack(shot, whole) - CountNonBlack(shot, c.strip), 0)
        << "UI drawn outside its strip";
    ASSERT_EQ(backend.ui().buttonRects().size(), 2u);
    for (const auto& rect : backend.ui().buttonRects()) {
        const cv::Rect2f r(rect.x, rect.y, rect.width, rect.height);
        // contains() leaves out the right and bottom edges, so a button must end short of them: in
        // the bottom strip, which spans y 160 to 240, a button ending exactly at 240 fails.
        EXPECT_TRUE(cv::Rect2f(c.strip).contains(r.tl()) && cv::Rect2f(c.strip).contains(r.br()))
            << rect.label;
    }
}

// Edge strips must stay within the outer third along their edge; menus sit in the middle.
INSTANTIATE_TEST_SUITE_P(
    Anchors, ButtonStripTest,
    ::testing::Values(StripCase{"Bottom", UiAnchor::Bottom, cv::Rect(0, 160, kWidth, 80)},
                      StripCase{"Top", UiAnchor::Top, cv::Rect(0, 0, kWidth, 80)},
                      StripCase{"Left", UiAnchor::Left, cv::Rect(0, 0, 107, kHeight)},
                      StripCase{"Right", UiAnchor::Right, cv::Rect(213, 0, 107, kHeight)},
                      StripCase{"Center", UiAnchor::Center, cv::Rect(60, 40, 200, 160)}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(HeadlessBackendTest, PanelsOnOneEdgeStackWithoutOverlapping) {
    engine.RegisterScreen("two", [](Scene& s) {
        s.CreateObject("Camera").AddComponent<Camera>();
        for (const char* label : {"First", "Second"}) {
            s.CreateObject(label).AddComponent<ButtonPanel>().buttons.push_back({label, [] {}});
        }
    });
    engine.LoadScreen("two");
    backend.RunFrames(1);

    const auto& rects = backend.ui().buttonRects();
    ASSERT_EQ(rects.size(), 2u);
    const cv::Rect2f a(rects[0].x, rects[0].y, rects[0].width, rects[0].height);
    const cv::Rect2f b(rects[1].x, rects[1].y, rects[1].width, rects[1].height);
    // The & operator gives the intersection, which is empty with area 0 for separate rectangles as
    // well as for ones that merely touch.
    EXPECT_EQ((a & b).area(), 0.0f);
    // y grows downwards, so the larger y is the lower panel.
    EXPECT_GT(a.y, b.y) << "the first panel belongs at the very bottom";
}

TEST_F(HeadlessBackendTest, InactivePanelsAreNotDrawn) {
    engine.RegisterScreen("hidden", [](Scene& s) {
        s.CreateObject("Camera").AddComponent<Camera>();
        SceneObject& object = s.CreateObject("Buttons");
        object.AddComponent<ButtonPanel>().buttons.push_back({"Hidden", [] {}});
        object.SetActive(false);
    });
    engine.LoadScreen("hidden");
    backend.RunFrames(1);

    // The recorded rectangles and the pixels are checked separately: a hidden button must neither
    // be listed nor leave a mark on the black background.
    EXPECT_TRUE(backend.ui().buttonRects().empty());
    EXPECT_EQ(CountNonBlack(backend.Screenshot(), cv::Rect(0, 0, kWidth, kHeight)), 0);
}

TEST_F(HeadlessBackendTest, TextPanelIsDrawnWithItsText) {
    engine.RegisterScreen("text", [](Scene& s) {
        s.CreateObject("Camera").AddComponent<Camera>();
        auto& text = s.CreateObject("Licence").AddComponent<TextPanel>();
        text.title = "Licences";
        for (int i = 0; i < 200; ++i)
            text.text += "Line of licence text number " + std::to_string(i) + "\n";
    });
    engine.LoadScreen("text");
    backend.RunFrames(1);

    // The region is the middle 120 x 80 pixels, 9600 in all, well inside the panel, so the lit
    // pixels come from its body and not from the title at its top.
    EXPECT_GT(CountNonBlack(backend.Screenshot(), cv::Rect(100, 80, 120, 80)), 1000);
}

TEST_F(HeadlessBackendTest, TextPanelScrollsWithTheWheelUnderThePointer) {
    engine.RegisterScreen("text", [](Scene& s) {
        s.CreateObject("Camera").AddComponent<Camera>();
        auto& text = s.CreateObject("Licence").AddComponent<TextPanel>();
        // 200 lines cannot fit in a height of 240 pixels, which leaves something to scroll.
        for (int i = 0; i < 200; ++i) text.text += "Line " + std::to_string(i) + " of the text\n";
    });
    engine.LoadScreen("text");
    // The pointer is placed before the first frames so that the UI already knows what lies under
    // it when the wheel event arrives.
    backend.ui().SetMousePosition(kWidth / 2.0f, kHeight / 2.0f);
    backend.RunFrames(2);
    // This picture must keep its own pixels while further frames are drawn, or the comparison
    // below would set a frame against itself.
    const cv::Mat before = backend.Screenshot();

    // In ImGui a negative wheel value scrolls down. The text starts at its top, so a positive one
    // would have nowhere to go.
    backend.ui().AddMouseWheel(-3.0f);
    backend.RunFrames(2);

    EXPECT_GT(cv::norm(before, backend.Screenshot(), cv::NORM_L1), 0.0) << "the text did not move";
}

TEST_F(HeadlessBackendTest, ScriptedPressRunsTheHandlerInThatFrame) {
    scene.Register(engine);

    // The presses are given out of order on purpose: they must run by frame number, not by their
    // place in the list.
    backend.RunFrames(5, {{"Back", 3}, {"Go", 1}});

    using Click = std::pair<std::string, std::int64_t>;
    EXPECT_EQ(scene.clicks, (std::vector<Click>{{"Go", 1}, {"Back", 3}}));
    // Frames count from 0, so after five of them the counter stands at the last one, 4.
    EXPECT_EQ(engine.frameCount(), 4);
}

TEST_F(HeadlessBackendTest, PressOfAButtonNotOnScreenStopsTheRunNamingIt) {
    scene.Register(engine);
    try {
        // Frames 0 and 1 run normally and the press fails in frame 2, before the counter moves on
        // from 1.
        backend.RunFrames(4, {{"Nope", 2}});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("'Nope'"), std::string::npos) << message;
        EXPECT_NE(message.find("frame 2"), std::string::npos) << message;
        // The message must also list the buttons that were on screen, so that a mistyped label is
        // easy to correct.
        EXPECT_NE(message.find("'Go'"), std::string::npos) << message;
    }
    EXPECT_EQ(engine.frameCount(), 1) << "frames after the bad press were stepped";
}

TEST_F(HeadlessBackendTest, PressBeforeTheSceneIsBuiltIsReported) {
    scene.Register(engine);  // the scene is built during frame 0, after its input phase
    // Frame 0 is within the range of a two-frame run, so this is a runtime_error about a missing
    // button and not an invalid_argument.
    EXPECT_THROW(backend.RunFrames(2, {{"Go", 0}}), std::runtime_error);
    EXPECT_TRUE(scene.clicks.empty());
}

TEST_F(HeadlessBackendTest, BadRunArgumentsAreRejectedBeforeAnyFrame) {
    scene.Register(engine);
    EXPECT_THROW(backend.RunFrames(-1), std::invalid_argument);
    // A run of 3 has frames 0 to 2, which makes 3 the first frame number out of range.
    EXPECT_THROW(backend.RunFrames(3, {{"Go", 3}}), std::invalid_argument);
    EXPECT_THROW(backend.RunFrames(3, {{"Go", -1}}), std::invalid_argument);
    // Screenshot throws logic_error while no frame has been rendered, which shows that none of the
    // rejected calls drew one.
    EXPECT_THROW(backend.Screenshot(), std::logic_error) << "a frame was rendered";
}

struct ClickCase {
    const char* name;
    bool releaseBeforeTheFrame;  // press and release between two frames
};

class PointerClickTest : public HeadlessBackendTest,
                         public ::testing::WithParamInterface<ClickCase> {};

TEST_P(PointerClickTest, ClickOnAButtonPostsItsPress) {
    scene.Register(engine);
    backend.RunFrames(1);
    // Copied rather than referenced, since the frames that follow draw the buttons again and may
    // replace the list.
    const auto rect = backend.ui().buttonRects().at(1);
    ASSERT_EQ(rect.label, "Back");
    ImGuiUi& ui = backend.ui();
    ui.SetMousePosition(rect.x + rect.width / 2, rect.y + rect.height / 2);
    backend.RunFrames(1);  // hover
    ui.SetMouseButton(0, true);
    // Press and release now both reach the UI before its next frame, and the click must still be
    // noticed.
    if (GetParam().releaseBeforeTheFrame) ui.SetMouseButton(0, false);
    backend.RunFrames(1);
    ui.SetMouseButton(0, false);
    // Leaves frames for the posted press to reach its handler, and for a wrongly repeated one to
    // show up in the count of exactly one.
    backend.RunFrames(3);

    ASSERT_EQ(scene.clicks.size(), 1u);
    EXPECT_EQ(scene.clicks[0].first, "Back");
}

INSTANTIATE_TEST_SUITE_P(Clicks, PointerClickTest,
                         ::testing::Values(ClickCase{"HeldOverAFrame", false},
                                           ClickCase{"ShorterThanAFrame", true}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(HeadlessBackendTest, ClickBesideTheButtonsPressesNothing) {
    scene.Register(engine);
    backend.RunFrames(1);
    // The centre is at y 120, above the bottom strip that holds the buttons and starts at y 160.
    backend.ui().SetMousePosition(kWidth / 2.0f, kHeight / 2.0f);
    backend.ui().SetMouseButton(0, true);
    backend.RunFrames(1);
    backend.ui().SetMouseButton(0, false);
    backend.RunFrames(2);
    EXPECT_TRUE(scene.clicks.empty());
}

TEST_F(HeadlessBackendTest, SavedScreenshotIsAPngOfTheFrame) {
    engine.RegisterScreen("colour", [](Scene& s) {
        s.CreateObject("Camera").AddComponent<Camera>().backgroundColor =
            Vec4(1.0f, 0.5f, 0.0f, 1.0f);
    });
    engine.LoadScreen("colour");
    backend.RunFrames(1);
    const VelmoraTest::TempDir dir;
    const std::filesystem::path path = dir / "shot.img";

    backend.SaveScreenshot(path.string());  // PNG whatever the extension

    const cv::Mat read = cv::imread(path.string(), cv::IMREAD_UNCHANGED);
    // IMREAD_UNCHANGED keeps the alpha channel, so four channels show that it was saved. An
    // unreadable file gives an empty Mat, which stops the test here too.
    ASSERT_EQ(read.type(), CV_8UC4);
    cv::Mat rgba;
    // imread delivers the channels in BGRA order while Screenshot returns RGBA.
    cv::cvtColor(read, rgba, cv::COLOR_BGRA2RGBA);
    EXPECT_EQ(cv::norm(rgba, backend.Screenshot(), cv::NORM_INF), 0.0);
    // The green value 0.5 becomes 127.5 of 255 and is rounded up to 128.
    EXPECT_EQ(rgba.at<cv::Vec4b>(0, 0), cv::Vec4b(255, 128, 0, 255));
}

TEST_F(HeadlessBackendTest, ScreenshotToAnUnwritablePathNamesThePath) {
    scene.Register(engine);
    backend.RunFrames(1);
    try {
        backend.SaveScreenshot("/nonexistent-dir/shot.png");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/shot.png"), std::string::npos);
    }
}

TEST(HeadlessBackendRunsTest, IdenticalRunsGiveIdenticalPixelsUiIncluded) {
    // Each run builds its own engine, backend and scene, so nothing can carry over. The returned
    // picture outlives the backend that drew it.
    auto run = [] {
        Engine engine;
        HeadlessBackend backend(engine, kWidth, kHeight);
        PanelScene scene;
        scene.anchor = UiAnchor::Center;
        scene.Register(engine);
        backend.RunFrames(3, {{"Go", 1}});
        return backend.Screenshot();
    };
    const cv::Mat first = run();
    const cv::Mat second = run();
    // Without this check two blank frames would pass as identical.
    EXPECT_GT(CountNonBlack(first, cv::Rect(0, 0, kWidth, kHeight)), 0);
    EXPECT_EQ(cv::norm(first, second, cv::NORM_INF), 0.0);
}

TEST(HeadlessBackendRunsTest, TwoBackendsCoexistEachDrawingItsOwnScene) {
    auto colourScreen = [](Engine& engine, Vec4 colour) {
        // The colour is captured by value because the builder runs during the first frame, after
        // colourScreen has returned.
        engine.RegisterScreen("colour", [colour](Scene& s) {
            s.CreateObject("Camera").AddComponent<Camera>().backgroundColor = colour;
        });
        engine.LoadScreen("colour");
    };
    Engine redEngine, blueEngine;
    colourScreen(redEngine, Vec4(1, 0, 0, 1));
    colourScreen(blueEngine, Vec4(0, 0, 1, 1));
    // Held by pointer so that it can be destroyed midway while the other backend lives on.
    auto red = std::make_unique<HeadlessBackend>(redEngine, 16, 16);
    HeadlessBackend blue(blueEngine, 24, 24);

    red->RunFrames(1);
    blue.RunFrames(1);
    // Read only after the other backend has drawn, so any state shared between the two would show
    // as the wrong colour.
    EXPECT_EQ(red->Screenshot().at<cv::Vec4b>(8, 8), cv::Vec4b(255, 0, 0, 255));
    red.reset();
    // Draws again after the first backend is gone: its destruction must not take down anything
    // this one needs.
    blue.RunFrames(1);
    EXPECT_EQ(blue.Screenshot().at<cv::Vec4b>(8, 8), cv::Vec4b(0, 0, 255, 255));
}

TEST(HeadlessBackendRunsTest, NonPositiveSizeIsRejected) {
    Engine engine;
    EXPECT_THROW(HeadlessBackend(engine, 0, 10), std::invalid_argument);
    EXPECT_THROW(HeadlessBackend(engine, 10, -5), std::invalid_argument);
}

TEST(HeadlessBackendRunsTest, PreviousRendererIsPutBack) {
    NullRenderer null;
    // The third service is the renderer. The backend replaces it for the length of the inner block
    // and must restore it on destruction.
    Engine engine(std::make_unique<SteppedClock>(), EngineServices{nullptr, nullptr, &null});
    { HeadlessBackend backend(engine, 8, 8); }
    EXPECT_EQ(engine.services().renderer, &null);
}

}  // namespace
}  // namespace Velmora
