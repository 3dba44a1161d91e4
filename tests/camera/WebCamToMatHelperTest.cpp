/*
 * Drives a WebCamToMatHelper frame by frame and checks its start-up, time-outs, restarts, release
 * and the pixels it hands out. Tests build a HelperRig, set the camera script before the frame
 * that should see it, call the helper, step the engine and compare the recorded events with
 * strings such as "inited +1", where the number is the count of frames since the last Mark().
 * Expected pictures come from small index-based turn and flip functions, so the helper's matrices
 * are checked against independent arithmetic. Most tests use the rig's scripted camera; the last
 * swaps in a synthetic one that films a known scene.
 */
#include "camera/WebCamToMatHelper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/Engine.h"
#include "platform/Log.h"
#include "platform/Scene.h"
#include "platform/SceneObject.h"
#include "platform/capture/ScriptedCamera.h"
#include "platform/capture/SyntheticCamera.h"

namespace {

using Velmora::CameraDevice;
using Velmora::ScreenOrientation;
using VelmoraSample::WebCamToMatHelper;
using ErrorCode = WebCamToMatHelper::ErrorCode;
using Strings = std::vector<std::string>;

// With the default requestIsFrontFacing of false the helper opens "Back" from this list, so tests
// that make no choice expect the record {"Back", false}.
const std::vector<CameraDevice> kBackAndFront = {{"Back", false}, {"Front", true}};

// The helper on a scene object of a stepped engine with a scripted camera. Everything the
// helper raises is recorded with the frame offset from the last Mark().
class HelperRig {
public:
    // `other`, when given, replaces the scripted camera as the capture service.
    explicit HelperRig(std::vector<CameraDevice> devices = kBackAndFront, bool withCamera = true,
                       Velmora::CameraCapture* other = nullptr)
        : camera(std::move(devices)),
          engine(std::make_unique<Velmora::SteppedClock>(),
                 Velmora::EngineServices{.cameraCapture =
                                             other ? other : (withCamera ? &camera : nullptr)}),
          log(engine.log()) {
        // The builder captures this and fills object and helper, so a rig must stay at one
        // address, and both pointers are null until the builder has run.
        engine.RegisterScreen("CameraRig", [this](Velmora::Scene& scene) {
            object = &scene.CreateObject("Camera");
            helper = &object->AddComponent<WebCamToMatHelper>();
            Wire(*helper);
        });
        engine.LoadScreen("CameraRig");
        engine.Step();
        // Offsets in a test start from the frame the constructor ends in, so an event raised by a
        // call made before the first Step() reads "+0".
        Mark();
    }

    // emplace() replaces an event that already exists along with its listeners, so wiring the same
    // helper twice would still record each event once. The listeners capture the rig, which
    // therefore has to outlive any event the helper raises.
    void Wire(WebCamToMatHelper& h) {
        h.OnInitedEvent.emplace();
        h.OnDisposedEvent.emplace();
        h.OnErrorOccurredEvent.emplace();
        h.OnInitedEvent->AddListener([this] { Record("inited"); });
        h.OnDisposedEvent->AddListener([this] { Record("disposed"); });
        h.OnErrorOccurredEvent->AddListener([this](ErrorCode code) {
            // Whatever is neither TIMEOUT nor CAMERA_DEVICE_LOST is recorded as
            // CAMERA_DEVICE_NOT_EXIST, so a new error code needs its own branch here to be told
            // apart.
            Record(code == ErrorCode::TIMEOUT              ? "TIMEOUT"
                   : code == ErrorCode::CAMERA_DEVICE_LOST ? "CAMERA_DEVICE_LOST"
                                                           : "CAMERA_DEVICE_NOT_EXIST");
        });
    }

    // Clearing the list and moving the origin belong together: after Mark() a test sees just the
    // later events, counted from the current frame.
    void Mark() {
        origin = engine.frameCount();
        raised.clear();
    }
    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) engine.Step();
    }
    // Init() and the frames until the first picture has been taken in (one frame by default).
    void Open(int frames = 1) {
        // Callers have to script the first picture for a frame no later than `frames`. The ASSERT
        // below returns from Open() alone when it fails, so Mark() is then skipped and the calling
        // test runs on.
        helper->Init();
        Step(frames);
        ASSERT_TRUE(helper->IsInited());
        Mark();
    }

    // Members are initialised in this order: the engine is handed the camera's address and the log
    // is built from the engine. Destruction runs backwards, so the camera outlives the engine that
    // uses it.
    Velmora::ScriptedCamera camera;
    Velmora::Engine engine;
    Velmora::MemoryLogSink log;
    Velmora::SceneObject* object = nullptr;
    WebCamToMatHelper* helper = nullptr;
    std::int64_t origin = 0;
    Strings raised;  // "inited +3", "disposed +0", "TIMEOUT +301", ...

private:
    void Record(const std::string& what) {
        // Gives the difference between two frame counts: Mark() at frame 1 and an event in frame 4
        // is recorded as "inited +3".
        raised.push_back(what + " +" + std::to_string(engine.frameCount() - origin));
    }
};

// Every pixel differs, so any wrong turn, flip or row order shows.
cv::Mat NumberedPicture(int width, int height) {
    // cv::Mat takes rows before columns, so the height goes first although this function's own
    // parameters start with the width.
    cv::Mat picture(height, width, CV_8UC4);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // The first channel numbers the pixels row by row from 1, the next two carry the row
            // and the column. In a 3 x 2 picture, row 1, column 2 becomes (6, 101, 202, 255). The
            // narrowing to uchar limits this to small pictures: past 255 pixels the first channel
            // would wrap.
            picture.at<cv::Vec4b>(r, c) =
                cv::Vec4b(static_cast<uchar>(r * width + c + 1), static_cast<uchar>(100 + r),
                          static_cast<uchar>(200 + c), 255);
        }
    }
    return picture;
}

constexpr int kNoFlip = 2;  // besides OpenCV's flip codes 0, 1 and -1

// The expected result of a flip code, by index arithmetic rather than by cv::flip.
cv::Mat Flipped(const cv::Mat& src, int code) {
    cv::Mat dst(src.size(), src.type());
    // Code 0 reverses the rows, 1 the columns and -1 both. Any other value, kNoFlip among them,
    // leaves both false and gives a plain copy. With code -1 a 3 x 2 picture numbered 1 2 3 / 4 5
    // 6 becomes 6 5 4 / 3 2 1.
    const bool rows = code == 0 || code == -1;
    const bool cols = code == 1 || code == -1;
    for (int r = 0; r < src.rows; ++r) {
        for (int c = 0; c < src.cols; ++c) {
            dst.at<cv::Vec4b>(r, c) =
                src.at<cv::Vec4b>(rows ? src.rows - 1 - r : r, cols ? src.cols - 1 - c : c);
        }
    }
    return dst;
}

// Clockwise quarter turn: result (r, c) = frame (H - 1 - c, r).
cv::Mat QuarterTurned(const cv::Mat& src) {
    // The sides swap, so the result has as many rows as the source has columns. The 3 x 2 picture
    // 1 2 3 / 4 5 6 becomes the 2 x 3 picture 4 1 / 5 2 / 6 3: the left column, read from the
    // bottom up, is the new top row.
    cv::Mat dst(src.cols, src.rows, src.type());
    for (int r = 0; r < dst.rows; ++r) {
        for (int c = 0; c < dst.cols; ++c) {
            dst.at<cv::Vec4b>(r, c) = src.at<cv::Vec4b>(src.rows - 1 - c, r);
        }
    }
    return dst;
}

// Returns an AssertionResult rather than a bool, so a failure says whether the matrix was absent,
// had the wrong shape or differed in its pixels, and EXPECT_FALSE can use it too.
testing::AssertionResult SameMat(const cv::Mat* actual, const cv::Mat& expected) {
    if (actual == nullptr) return testing::AssertionFailure() << "no matrix";
    // Has to come before cv::norm, which throws when the two matrices differ in size or type.
    if (actual->type() != expected.type() || actual->size() != expected.size()) {
        return testing::AssertionFailure()
               << "matrix is " << actual->cols << "x" << actual->rows << " type " << actual->type()
               << ", expected " << expected.cols << "x" << expected.rows;
    }
    // NORM_INF is the largest absolute difference over all pixels and channels, so zero means the
    // matrices are identical.
    if (cv::norm(*actual, expected, cv::NORM_INF) != 0) {
        return testing::AssertionFailure() << "pixels differ";
    }
    return testing::AssertionSuccess();
}

// The first half reads a helper that belongs to no scene object. The second half calls the
// controls on an attached helper that was never started, where they must neither open the camera
// nor raise an event.
TEST(WebCamToMatHelperTest, DefaultsAndIdleStateBeforeInit) {
    WebCamToMatHelper fresh;
    EXPECT_FALSE(fresh.requestDeviceName.has_value());
    EXPECT_EQ(fresh.requestWidth, 640);
    EXPECT_EQ(fresh.requestHeight, 480);
    EXPECT_FALSE(fresh.requestIsFrontFacing);
    EXPECT_FALSE(fresh.flipVertical);
    EXPECT_FALSE(fresh.flipHorizontal);
    EXPECT_EQ(fresh.timeoutFrameCount, 300);
    EXPECT_FALSE(fresh.OnInitedEvent.has_value());
    EXPECT_FALSE(fresh.OnDisposedEvent.has_value());
    EXPECT_FALSE(fresh.OnErrorOccurredEvent.has_value());
    // The numeric values are pinned, so reordering these two enumerators fails here even if the
    // rest still compiles.
    EXPECT_EQ(static_cast<int>(ErrorCode::CAMERA_DEVICE_NOT_EXIST), 0);
    EXPECT_EQ(static_cast<int>(ErrorCode::TIMEOUT), 1);

    HelperRig rig;
    WebCamToMatHelper& h = *rig.helper;
    h.Play();
    h.Pause();
    h.Stop();
    h.Dispose();
    EXPECT_FALSE(h.IsInited());
    EXPECT_FALSE(h.IsPlaying());
    EXPECT_FALSE(h.DidUpdateThisFrame());
    EXPECT_EQ(h.GetCameraTexture(), nullptr);
    EXPECT_EQ(h.GetMat(), nullptr);
    EXPECT_EQ(h.GetBufferColors(), nullptr);
    EXPECT_EQ(h.GetCameraDevice(), CameraDevice{});
    EXPECT_EQ(rig.camera.openCount(), 0u);
    EXPECT_TRUE(rig.raised.empty());
}

// The rig has wired all three events. Two are taken away again, and Init() must make those two
// anew without touching the third. The listener counts tell the cases apart: 0 for a new event, 1
// for the kept one.
TEST(WebCamToMatHelperTest, InitCreatesOnlyAbsentEvents) {
    HelperRig rig;
    WebCamToMatHelper& h = *rig.helper;
    h.OnInitedEvent.reset();
    h.OnErrorOccurredEvent.reset();
    h.Init();
    ASSERT_TRUE(h.OnInitedEvent && h.OnDisposedEvent && h.OnErrorOccurredEvent);
    EXPECT_EQ(h.OnInitedEvent->ListenerCount(), 0u);
    EXPECT_EQ(h.OnErrorOccurredEvent->ListenerCount(), 0u);
    EXPECT_EQ(h.OnDisposedEvent->ListenerCount(), 1u);  // wired by the scene, kept
}

// The frame in which the start-up ends, for limits and first-picture arrivals. The first
// picture can come in the n-th frame after the start-up frame at the earliest (n >= 1).
TEST(WebCamToMatHelperTest, FirstPictureOrTimeoutFrame) {
    struct Case {
        int timeoutFrameCount;
        std::vector<std::int64_t> arrivals;  // empty: never
        std::string outcome;
    };
    // A limit L of 0 or more accepts a picture in frames 1 to L and gives up in frame L + 1. With
    // L = 1 an arrival in frame 1 gives "inited +1", while one in frame 2 is too late and gives
    // "TIMEOUT +2". With L = 0 even a picture in frame 1 loses, and a negative limit ends the
    // start-up in the frame of Init() itself.
    const Case cases[] = {
        {-1, {1}, "TIMEOUT +0"},     {0, {}, "TIMEOUT +1"},        {0, {1}, "TIMEOUT +1"},
        {1, {1}, "inited +1"},       {1, {2}, "TIMEOUT +2"},       {2, {2, 3}, "inited +2"},
        {300, {300}, "inited +300"}, {300, {301}, "TIMEOUT +301"}, {300, {}, "TIMEOUT +301"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("timeoutFrameCount " + std::to_string(c.timeoutFrameCount) + ", expect " +
                     c.outcome);
        HelperRig rig;
        rig.camera.DefaultScript().arrives =
            c.arrivals.empty() ? Velmora::ArriveNever() : Velmora::ArriveAt(c.arrivals);
        rig.helper->timeoutFrameCount = c.timeoutFrameCount;
        rig.helper->Init();
        // The latest outcome falls in frame L + 1, so L + 3 steps run past it and would also catch
        // a second event. For L = -1 that is 2 steps, for L = 300 it is 303.
        rig.Step(c.timeoutFrameCount + 3);
        // Compares the whole list, so a time-out must not raise "disposed" as well: the helper had
        // never reached the inited state.
        EXPECT_EQ(rig.raised, Strings{c.outcome});

        const bool inited = c.outcome.starts_with("inited");
        EXPECT_EQ(rig.helper->IsInited(), inited);
        ASSERT_EQ(rig.camera.openCount(), 1u);
        const Velmora::ScriptedFeedRecord feed = rig.camera.Openings()[0];
        EXPECT_EQ(feed.playCount, 1);
        // A time-out has to release the feed it opened: stopped once, destroyed, with no texture,
        // matrix or buffer left and no completion lines in the log.
        if (!inited) {
            EXPECT_EQ(feed.stopCount, 1);
            EXPECT_TRUE(feed.destroyed);
            EXPECT_EQ(rig.helper->GetCameraTexture(), nullptr);
            EXPECT_EQ(rig.helper->GetMat(), nullptr);
            EXPECT_EQ(rig.helper->GetBufferColors(), nullptr);
            EXPECT_TRUE(rig.log.entries().empty());
            // The device chosen stays on record after a failed start-up.
            EXPECT_EQ(rig.helper->GetCameraDevice(), (CameraDevice{"Back", false}));
        }
    }
}

// The first start-up gives up in frame 1 under a limit of 0, and Step(2) runs past that. The
// second Init() must read the new limit and open a second feed instead of being ignored as a
// start-up still in progress.
TEST(WebCamToMatHelperTest, AfterTimeoutANewInitStartsAgain) {
    HelperRig rig;
    rig.camera.DefaultScript().arrives = Velmora::ArriveNever();
    rig.helper->timeoutFrameCount = 0;
    rig.helper->Init();
    rig.Step(2);
    rig.camera.DefaultScript().arrives = Velmora::ArriveEveryFrame();
    rig.helper->timeoutFrameCount = 1;
    rig.Mark();
    rig.helper->Init();
    rig.Step();
    EXPECT_EQ(rig.raised, Strings{"inited +1"});
    EXPECT_EQ(rig.camera.openCount(), 2u);
}

TEST(WebCamToMatHelperTest, ChoosesTheDevice) {
    struct Case {
        std::vector<CameraDevice> devices;
        std::optional<std::string> name;
        bool front;
        std::string opened;
        CameraDevice recorded;
    };
    // A name decides first, then the requested facing, then the position in the list. With BackA
    // and BackB listed and a front camera asked for, no facing matches, so BackA is opened and
    // recorded with its real facing, false.
    const Case cases[] = {
        {kBackAndFront, std::nullopt, true, "Front", {"Front", true}},
        {kBackAndFront, std::nullopt, false, "Back", {"Back", false}},
        {{{"Front", true}, {"Back", false}}, "", false, "Back", {"Back", false}},
        // Facing not available: the first listed device.
        {{{"BackA", false}, {"BackB", false}}, std::nullopt, true, "BackA", {"BackA", false}},
        {{{"Front", true}}, std::nullopt, false, "Front", {"Front", true}},
        // By name: the listed device of that name, whatever the requested facing.
        {kBackAndFront, "Front", false, "Front", {"Front", true}},
        // An unlisted name: a record of just the name.
        {kBackAndFront, "Ghost", true, "Ghost", {"Ghost", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("expect " + c.opened);
        HelperRig rig(c.devices);
        // This overload writes its arguments into the public request fields, so a later Init()
        // without arguments would repeat the same choice.
        rig.helper->Init(c.name, 320, 240, c.front);
        EXPECT_EQ(rig.helper->requestDeviceName, c.name);
        EXPECT_EQ(rig.helper->requestWidth, 320);
        EXPECT_EQ(rig.helper->requestHeight, 240);
        EXPECT_EQ(rig.helper->requestIsFrontFacing, c.front);
        rig.Step();
        // The outcome for the unlisted name is left out here; the next test covers its time-out.
        if (c.opened != "Ghost") {
            EXPECT_EQ(rig.raised, Strings{"inited +1"});
        }
        ASSERT_EQ(rig.camera.openCount(), 1u);
        const Velmora::ScriptedFeedRecord feed = rig.camera.Openings()[0];
        EXPECT_EQ(feed.deviceName, c.opened);
        EXPECT_EQ(feed.requestedWidth, 320);
        EXPECT_EQ(feed.requestedHeight, 240);
        // For "Ghost" the recorded facing stays false although a front camera was requested,
        // because the record is built from the name alone.
        EXPECT_EQ(rig.helper->GetCameraDevice(), c.recorded);
    }
}

// Even with an empty device list a given name is handed to the capture service. Contrast the test
// below, where an empty list and no name is reported at once. With a limit of 2 the wait ends in
// frame 3.
TEST(WebCamToMatHelperTest, UnlistedNameIsPassedOnAndTimesOut) {
    HelperRig rig(std::vector<CameraDevice>{});
    rig.helper->timeoutFrameCount = 2;
    rig.helper->Init("Ghost", 640, 480, false);
    rig.Step(4);
    EXPECT_EQ(rig.raised, Strings{"TIMEOUT +3"});
    ASSERT_EQ(rig.camera.openCount(), 1u);
    EXPECT_EQ(rig.camera.Openings()[0].deviceName, "Ghost");
}

TEST(WebCamToMatHelperTest, NoCameraReportsDeviceNotExistAtOnce) {
    for (const bool withService : {true, false}) {
        SCOPED_TRACE(withService ? "empty device list" : "no capture service");
        HelperRig rig({}, withService);
        rig.helper->Init();
        // Checked before any Step(), so the error must be raised inside Init() and not on a later
        // frame.
        EXPECT_EQ(rig.raised, Strings{"CAMERA_DEVICE_NOT_EXIST +0"});
        EXPECT_FALSE(rig.helper->IsInited());
        EXPECT_EQ(rig.camera.openCount(), 0u);
        // Idle again, not stuck starting: the next Init tries again.
        rig.Step(2);
        rig.helper->Init();
        // Exactly two entries also proves that the two idle frames in between raised nothing.
        EXPECT_EQ(rig.raised.size(), 2u);
    }
}

TEST(WebCamToMatHelperTest, LogsTwoLinesOnCompletion) {
    struct Case {
        double fps;
        std::string fpsText;
    };
    // The rate must be written as a plain decimal with no padding zeros: 30.0 gives "30", and 1e-7
    // gives "0.0000001" rather than an exponent.
    const Case cases[] = {{0.0, "0"}, {30.0, "30"}, {29.97, "29.97"}, {1e-7, "0.0000001"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fpsText);
        HelperRig rig;
        // Script("Front") addresses one device by name where other tests use DefaultScript(). The
        // values are set before Init(), since the lines are logged when the start-up completes.
        Velmora::FeedScript& script = rig.camera.Script("Front");
        script.requestedFPS = c.fps;
        script.rotationAngle = 90;
        script.verticallyMirrored = true;
        script.objectName = "WebCamTexture";
        script.deliveredSize = {4, 3};  // not what was asked for: the feed's own size is logged
        rig.helper->requestIsFrontFacing = true;
        rig.helper->Init();
        rig.Step();
        // Compares the complete log, so an extra line fails too. The texts are matched letter by
        // letter, including "isFrongFacing", so the helper's message and this string can only
        // change together.
        EXPECT_EQ(
            rig.log.entries(),
            (Strings{"name WebCamTexture width 4 height 3 fps " + c.fpsText,
                     "videoRotationAngle 90 videoVerticallyMirrored True isFrongFacing True"}));
    }
    HelperRig back;
    back.Open();
    EXPECT_EQ(back.log.entries().at(1),
              "videoRotationAngle 0 videoVerticallyMirrored False isFrongFacing False");
}

// The automatic flip from facing and angle, then the two switches, on a landscape screen.
TEST(WebCamToMatHelperTest, FlipDecision) {
    struct AutoCase {
        bool front;
        int angle;
        int code;
    };
    // Angles 0 and 90 give a front camera the left-right flip and a back camera none; 180 and 270
    // give the front camera code 0 and the back camera both flips. Other angles, such as 45 or
    // -90, get no automatic flip.
    const AutoCase autoCases[] = {
        {true, 0, 1},        {true, 90, 1},         {true, 180, 0},       {true, 270, 0},
        {true, 45, kNoFlip}, {false, 0, kNoFlip},   {false, 90, kNoFlip}, {false, 180, -1},
        {false, 270, -1},    {false, -90, kNoFlip},
    };
    // Result per automatic code, for: neither switch, flipVertical, flipHorizontal, both.
    const auto withSwitches = [](int autoCode, bool vertical, bool horizontal) {
        // Packs the switches into an index: 0 for neither, 1 for vertical, 2 for horizontal, 3 for
        // both. Each switch toggles its axis on top of the automatic flip. A front camera at angle
        // 0 has code 1: flipVertical makes it -1, flipHorizontal cancels it to kNoFlip, and both
        // leave 0.
        const int column = (vertical ? 1 : 0) + (horizontal ? 2 : 0);
        switch (autoCode) {
            case kNoFlip:
                return std::vector{kNoFlip, 0, 1, -1}[column];
            case 1:
                return std::vector{1, -1, kNoFlip, 0}[column];
            case 0:
                return std::vector{0, kNoFlip, -1, 1}[column];
            default:
                return std::vector{-1, 1, 0, kNoFlip}[column];
        }
    };
    const cv::Mat picture = NumberedPicture(3, 2);
    for (const bool front : {false, true}) {
        HelperRig rig;
        rig.camera.DefaultScript().picture = Velmora::FixedPicture(picture);
        rig.helper->requestIsFrontFacing = front;
        rig.Open();
        for (const AutoCase& a : autoCases) {
            if (a.front != front) continue;
            rig.camera.DefaultScript().rotationAngle = a.angle;
            // The angle is changed on a feed that is already open, so a frame has to pass before
            // the helper can see it. The flip must follow the current angle and not the one found
            // at start-up.
            rig.Step();
            for (const bool vertical : {false, true}) {
                for (const bool horizontal : {false, true}) {
                    const int code = withSwitches(a.code, vertical, horizontal);
                    SCOPED_TRACE(std::string(front ? "front" : "back") + " angle " +
                                 std::to_string(a.angle) + " vertical " + std::to_string(vertical) +
                                 " horizontal " + std::to_string(horizontal) + " -> code " +
                                 std::to_string(code));
                    rig.helper->flipVertical = vertical;
                    rig.helper->flipHorizontal = horizontal;
                    // GetMat() is called four times in the same frame with different switches, so
                    // each result must be built from the camera's picture again. Flipping the
                    // previous result would add up the flips and fail from the second combination
                    // on.
                    EXPECT_TRUE(SameMat(rig.helper->GetMat(), Flipped(picture, code)));
                }
            }
        }
    }
}

TEST(WebCamToMatHelperTest, PortraitTurnsClockwiseThenFlips) {
    struct Case {
        ScreenOrientation orientation;
        bool front;
        int angle;
        bool flipVertical;
        int code;  // applied after the quarter turn
    };
    // The turn depends on the screen and not on the camera's angle: the rows with angle 0 are
    // turned too. The order matters. Turning 1 2 3 / 4 5 6 and then applying code 1 gives 1 4 / 2
    // 5 / 3 6, while flipping first and then turning would give 6 3 / 5 2 / 4 1.
    const Case cases[] = {
        {ScreenOrientation::Portrait, false, 90, false, kNoFlip},
        {ScreenOrientation::PortraitUpsideDown, false, 90, false, kNoFlip},
        {ScreenOrientation::Portrait, false, 270, false, -1},
        {ScreenOrientation::Portrait, true, 0, false, 1},
        {ScreenOrientation::PortraitUpsideDown, false, 0, true, 0},
    };
    const cv::Mat picture = NumberedPicture(3, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Velmora::OrientationName(c.orientation)) + " angle " +
                     std::to_string(c.angle));
        HelperRig rig;
        // Set before Open(), because a change of orientation on an open camera makes the helper
        // restart.
        rig.engine.screen().orientation = c.orientation;
        rig.camera.DefaultScript().picture = Velmora::FixedPicture(picture);
        rig.camera.DefaultScript().rotationAngle = c.angle;
        rig.helper->requestIsFrontFacing = c.front;
        rig.helper->flipVertical = c.flipVertical;
        rig.Open();
        const cv::Mat* first = rig.helper->GetMat();
        EXPECT_TRUE(SameMat(first, Flipped(QuarterTurned(picture), c.code)));
        // The same picture is delivered again, so an equal result shows that the turn and flip
        // started from the new frame and were not applied to the earlier output.
        rig.Step();
        // The same matrix object again, overwritten with the new frame.
        EXPECT_EQ(rig.helper->GetMat(), first);
        EXPECT_TRUE(SameMat(first, Flipped(QuarterTurned(picture), c.code)));
    }
}

// A change between the two landscape orientations would leave the size the same, yet a restart is
// expected there as well; the size check separates portrait from landscape.
TEST(WebCamToMatHelperTest, EveryOrientationChangeRestarts) {
    HelperRig rig;
    rig.camera.DefaultScript().deliveredSize = {4, 2};
    rig.Open();
    ASSERT_EQ(rig.helper->GetMat()->size(), cv::Size(4, 2));

    // One change after the other, each a restart; only portrait turns the picture.
    const struct {
        ScreenOrientation orientation;
        cv::Size size;
    } changes[] = {
        {ScreenOrientation::LandscapeRight, {4, 2}},
        {ScreenOrientation::Portrait, {2, 4}},
        {ScreenOrientation::LandscapeLeft, {4, 2}},
    };
    std::size_t openings = 1;
    for (const auto& change : changes) {
        SCOPED_TRACE(Velmora::OrientationName(change.orientation));
        rig.Mark();
        rig.engine.screen().orientation = change.orientation;
        // The change is noticed in the first frame, which releases the old feed, and the new
        // feed's first picture completes the start-up in the second. The third frame shows that no
        // further restart follows.
        rig.Step(3);
        EXPECT_EQ(rig.raised, (Strings{"disposed +1", "inited +2"}));
        // The expected count rises by one per change; gtest evaluates a macro argument once, so
        // the increment is sound. The feed just replaced is then at openings - 2: index 0 after
        // the first change.
        ASSERT_EQ(rig.camera.openCount(), ++openings);
        const auto previous = rig.camera.Openings()[openings - 2];
        EXPECT_EQ(previous.stopCount, 1);
        EXPECT_TRUE(previous.destroyed);
        EXPECT_EQ(rig.helper->GetMat()->size(), change.size);
    }
}

TEST(WebCamToMatHelperTest, RestartKeepsTheColourBufferWhileItsLengthFits) {
    HelperRig rig;
    rig.camera.DefaultScript().deliveredSize = {4, 3};
    rig.Open();
    rig.helper->GetMat();
    std::vector<Velmora::Color32>* buffer = rig.helper->GetBufferColors();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->size(), 12u);
    (*buffer)[0] = Velmora::Color32{1, 2, 3, 4};

    // Same length, other shape: kept with its contents.
    rig.camera.DefaultScript().deliveredSize = {6, 2};
    // An Init() on an open helper releases it and starts again, but that release must spare the
    // colour buffer: 4 x 3 and 6 x 2 both need 12 entries, so the same vector is used again.
    rig.helper->Init();
    rig.Step();
    ASSERT_TRUE(rig.helper->IsInited());
    EXPECT_EQ(rig.helper->GetBufferColors(), buffer);
    EXPECT_EQ((*buffer)[0], (Velmora::Color32{1, 2, 3, 4}));

    // Another length: replaced.
    rig.camera.DefaultScript().deliveredSize = {5, 3};
    rig.helper->Init();
    rig.Step();
    ASSERT_TRUE(rig.helper->IsInited());
    ASSERT_NE(rig.helper->GetBufferColors(), nullptr);
    // 5 x 3 needs 15 entries instead of 12. The old pointer is not read again from here on, since
    // the vector it pointed to may be gone.
    EXPECT_EQ(rig.helper->GetBufferColors()->size(), 15u);
    EXPECT_EQ(rig.helper->GetMat()->size(), cv::Size(5, 3));
}

TEST(WebCamToMatHelperTest, InitWhileStartingIsIgnoredWithItsArguments) {
    HelperRig rig;
    // The first picture is held back until frame 3, so the two further Init() calls in frame 1
    // fall in the middle of the start-up.
    rig.camera.DefaultScript().arrives = Velmora::ArriveFrom(3);
    rig.helper->Init();
    rig.Step();
    rig.helper->Init(std::nullopt, 100, 50, true);  // the change-camera button
    rig.helper->Init();
    EXPECT_FALSE(rig.helper->requestIsFrontFacing);
    EXPECT_EQ(rig.helper->requestWidth, 640);
    EXPECT_EQ(rig.helper->requestHeight, 480);
    rig.Step(3);
    // The offset counts from the first Init(). Had a later call started over, the picture would
    // have come at a later offset and the camera would have been opened more than once.
    EXPECT_EQ(rig.raised, Strings{"inited +3"});
    EXPECT_EQ(rig.camera.openCount(), 1u);
    EXPECT_EQ(rig.helper->GetCameraDevice(), (CameraDevice{"Back", false}));
}

TEST(WebCamToMatHelperTest, InitWhileOpenReleasesThenReopens) {
    HelperRig rig;
    rig.Open();
    rig.helper->Init(std::nullopt, rig.helper->requestWidth, rig.helper->requestHeight,
                     !rig.helper->requestIsFrontFacing);
    // The release happens inside Init(), before any frame passes. From then until the next picture
    // the helper is not inited and GetMat() gives null, so borrowers must not hold on to the old
    // matrix.
    EXPECT_EQ(rig.raised, Strings{"disposed +0"});
    EXPECT_FALSE(rig.helper->IsInited());
    EXPECT_EQ(rig.helper->GetMat(), nullptr);
    EXPECT_TRUE(rig.camera.Openings()[0].destroyed);
    rig.Step();
    EXPECT_EQ(rig.raised, (Strings{"disposed +0", "inited +1"}));
    EXPECT_EQ(rig.helper->GetCameraDevice(), (CameraDevice{"Front", true}));
}

TEST(WebCamToMatHelperTest, DisposeWhileStartingDropsOnlyTheBuffer) {
    HelperRig rig;
    rig.Open();
    rig.helper->GetMat();
    rig.camera.DefaultScript().arrives = Velmora::ArriveFrom(2);
    rig.helper->Init();  // a restart: the buffer survives the release
    ASSERT_NE(rig.helper->GetBufferColors(), nullptr);
    // Dispose() during a start-up does not cancel it. The buffer goes at once, no second
    // "disposed" is raised, and the picture in frame 2 still completes the start-up with a new
    // buffer of 640 x 480 entries.
    rig.helper->Dispose();
    EXPECT_EQ(rig.helper->GetBufferColors(), nullptr);
    EXPECT_EQ(rig.raised, Strings{"disposed +0"});  // from the restart only
    rig.Step(2);
    EXPECT_EQ(rig.raised, (Strings{"disposed +0", "inited +2"}));
    ASSERT_NE(rig.helper->GetBufferColors(), nullptr);
    EXPECT_EQ(rig.helper->GetBufferColors()->size(), 640u * 480u);
}

TEST(WebCamToMatHelperTest, DisposeReleasesEverythingButTheDeviceRecord) {
    HelperRig rig;
    rig.Open();
    ASSERT_NE(rig.helper->GetMat(), nullptr);
    rig.helper->Dispose();
    // The second call finds nothing open and must stay silent, so one "disposed" is expected and
    // the feed is stopped once.
    rig.helper->Dispose();
    EXPECT_EQ(rig.raised, Strings{"disposed +0"});
    EXPECT_FALSE(rig.helper->IsInited());
    EXPECT_FALSE(rig.helper->IsPlaying());
    EXPECT_EQ(rig.helper->GetMat(), nullptr);
    EXPECT_EQ(rig.helper->GetBufferColors(), nullptr);
    EXPECT_EQ(rig.helper->GetCameraTexture(), nullptr);
    EXPECT_EQ(rig.helper->GetCameraDevice(), (CameraDevice{"Back", false}));
    EXPECT_EQ(rig.camera.Openings()[0].stopCount, 1);
    EXPECT_TRUE(rig.camera.Openings()[0].destroyed);
    // No orientation restart once released.
    rig.engine.screen().orientation = ScreenOrientation::Portrait;
    // While open, this change would have restarted the camera in the next frame, so two frames are
    // enough to show that it no longer does.
    rig.Step(2);
    EXPECT_EQ(rig.camera.openCount(), 1u);
}

TEST(WebCamToMatHelperTest, PausedOrStoppedCameraYieldsTheLastFrameUntouched) {
    HelperRig rig;
    rig.helper->requestIsFrontFacing = true;  // mirrored: a second flip without a copy would show
    rig.Open();
    cv::Mat* frame = rig.helper->GetMat();
    ASSERT_NE(frame, nullptr);
    frame->at<cv::Vec4b>(0, 0) = cv::Vec4b(7, 7, 7, 7);  // a borrower's mark
    // A deep copy, because `frame` points at the helper's own matrix, which a later GetMat() may
    // overwrite in place.
    const cv::Mat marked = frame->clone();

    rig.helper->Pause();
    rig.Step();
    EXPECT_TRUE(rig.helper->IsInited());
    EXPECT_FALSE(rig.helper->IsPlaying());
    EXPECT_FALSE(rig.helper->DidUpdateThisFrame());
    EXPECT_EQ(rig.helper->GetMat(), frame);
    // The front camera's automatic flip is code 1. Applying it again to the kept matrix would move
    // the mark from the first column to the last, so equal pixels prove that the frame was left
    // alone.
    EXPECT_TRUE(SameMat(rig.helper->GetMat(), marked));

    rig.helper->Stop();
    rig.Step();
    // Stop() halts the feed without releasing it: the helper stays inited, its matrix stays valid
    // and, as the empty event list at the end confirms, "disposed" is not raised.
    EXPECT_TRUE(rig.helper->IsInited());
    EXPECT_TRUE(SameMat(rig.helper->GetMat(), marked));

    rig.helper->Play();
    rig.Step();
    EXPECT_TRUE(rig.helper->IsPlaying());
    EXPECT_TRUE(rig.helper->DidUpdateThisFrame());
    EXPECT_EQ(rig.helper->GetCameraTexture()->IsPlaying(), true);
    EXPECT_FALSE(SameMat(rig.helper->GetMat(), marked));  // a fresh copy overwrote the mark

    const Velmora::ScriptedFeedRecord feed = rig.camera.Openings()[0];
    // One play comes from the start-up and one from the explicit Play(), both on the same feed.
    EXPECT_EQ(feed.playCount, 2);
    EXPECT_EQ(feed.pauseCount, 1);
    EXPECT_EQ(feed.stopCount, 1);
    EXPECT_TRUE(rig.raised.empty());
}

// Opening by name after a front camera chosen by facing: the record, the log and the flip are
// the rear camera's, not the front one's.
TEST(WebCamToMatHelperTest, OpeningByNameLeavesNoStaleRecord) {
    HelperRig rig;
    rig.camera.DefaultScript().picture = Velmora::FixedPicture(NumberedPicture(4, 3));
    rig.helper->requestIsFrontFacing = true;
    rig.Open();
    ASSERT_EQ(rig.helper->GetCameraDevice(), (CameraDevice{"Front", true}));
    ASSERT_TRUE(SameMat(rig.helper->GetMat(), Flipped(NumberedPicture(4, 3), 1)));

    // Asks for a front camera and names the rear one. The name wins, and the flip must follow the
    // facing of the opened device: code 1 for "Front" before, none for "Back" at angle 0 now.
    rig.helper->Init("Back", 640, 480, true);
    rig.Step();
    EXPECT_EQ(rig.raised, (Strings{"disposed +0", "inited +1"}));
    EXPECT_EQ(rig.helper->GetCameraDevice(), (CameraDevice{"Back", false}));
    EXPECT_EQ(rig.log.entries().back(),
              "videoRotationAngle 0 videoVerticallyMirrored False isFrongFacing False");
    EXPECT_TRUE(SameMat(rig.helper->GetMat(), NumberedPicture(4, 3))) << "not mirrored";
}

// A webcam that renegotiates: the matrices are made again for the new size on the same feed and
// the pictures go on.
TEST(WebCamToMatHelperTest, FrameSizeChangeRestartsAtTheNewSize) {
    for (const auto orientation : {ScreenOrientation::LandscapeLeft, ScreenOrientation::Portrait}) {
        const bool portrait = orientation == ScreenOrientation::Portrait;
        SCOPED_TRACE(portrait ? "portrait" : "landscape");
        HelperRig rig;
        rig.engine.screen().orientation = orientation;
        // One picture per delivery: Open() takes the first, the next Step() the second, and the
        // change to 5 x 2 comes with the third.
        rig.camera.DefaultScript().picture = Velmora::PictureSequence(
            {NumberedPicture(4, 3), NumberedPicture(4, 3), NumberedPicture(5, 2)});
        rig.Open();
        rig.Step();
        EXPECT_TRUE(rig.helper->DidUpdateThisFrame());
        rig.Mark();
        rig.Step();  // the third delivery is 5 x 2
        // Both events fall in the same frame. An ordinary restart needs another frame for the
        // first picture of a new feed; here the feed stays open and the picture that revealed the
        // change is used straight away.
        EXPECT_EQ(rig.raised, (Strings{"disposed +1", "inited +1"}));
        // The restart ends the log with three lines: the size change, then the two completion
        // lines. Counting from the back skips those of the first start-up. The logged size is the
        // feed's, 5 x 2, in portrait as well.
        EXPECT_EQ(rig.log.entries().at(rig.log.entries().size() - 3),
                  "camera frame size changed from 4x3 to 5x2");
        EXPECT_EQ(rig.log.entries().at(rig.log.entries().size() - 2),
                  "name Back width 5 height 2 fps 0");
        EXPECT_TRUE(rig.helper->DidUpdateThisFrame()) << "the new picture is handed out";
        const cv::Mat expected =
            portrait ? QuarterTurned(NumberedPicture(5, 2)) : NumberedPicture(5, 2);
        EXPECT_TRUE(SameMat(rig.helper->GetMat(), expected));
        EXPECT_EQ(rig.helper->GetBufferColors()->size(), 10u);
        EXPECT_EQ(rig.camera.openCount(), 1u) << "the feed stays open";
        rig.Step(2);
        EXPECT_EQ(rig.raised, (Strings{"disposed +1", "inited +1"})) << "once per change";
    }
}

// Unplugged while open, or failing to open: released, reported, and a new Init tries again.
TEST(WebCamToMatHelperTest, AFailingCameraIsReportedAsLost) {
    for (const bool whileOpen : {true, false}) {
        SCOPED_TRACE(whileOpen ? "unplugged while open" : "cannot be opened");
        HelperRig rig;
        Velmora::FeedScript& script = rig.camera.Script("Back");
        if (whileOpen) {
            // The failure is scripted only once the camera is open, so the next frame discovers
            // it. "disposed" must come before the error, so that listeners have let go of the
            // matrices when they hear of the loss.
            rig.Open();
            script.failure = "stopped delivering frames";
            rig.Step();
            EXPECT_EQ(rig.raised, (Strings{"disposed +1", "CAMERA_DEVICE_LOST +1"}));
        } else {
            script.failure = "cannot be opened";
            rig.helper->Init();
            rig.Step(2);
            // A feed that fails to open is reported in the frame of Init() and not after the
            // 300-frame limit. There is no "disposed", since the start-up never completed.
            EXPECT_EQ(rig.raised, Strings{"CAMERA_DEVICE_LOST +0"}) << "without waiting it out";
        }
        EXPECT_FALSE(rig.helper->IsInited());
        EXPECT_EQ(rig.helper->GetMat(), nullptr);
        EXPECT_EQ(rig.camera.Openings()[0].stopCount, 1);
        EXPECT_TRUE(rig.camera.Openings()[0].destroyed);

        // With the failure removed, the same device must open normally again, which shows that the
        // error left the helper idle.
        script.failure.clear();
        rig.Mark();
        rig.helper->Init();
        rig.Step();
        EXPECT_EQ(rig.raised, Strings{"inited +1"});
    }
}

TEST(WebCamToMatHelperTest, CloneTakesSettingsAndStartsIdle) {
    HelperRig rig;
    rig.helper->requestDeviceName = "Front";
    rig.helper->timeoutFrameCount = 7;
    rig.helper->flipHorizontal = true;
    rig.Open();
    // Cloned while the original is open: the settings must carry over, but the run state must not,
    // or two helpers would share one feed and its matrix. The original has to stay open.
    Velmora::SceneObject& copy = rig.object->Clone(nullptr);
    WebCamToMatHelper* twin = copy.GetComponent<WebCamToMatHelper>();
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->requestDeviceName, "Front");
    EXPECT_EQ(twin->timeoutFrameCount, 7);
    EXPECT_TRUE(twin->flipHorizontal);
    EXPECT_FALSE(twin->IsInited());
    EXPECT_EQ(twin->GetMat(), nullptr);
    EXPECT_EQ(twin->GetBufferColors(), nullptr);
    EXPECT_EQ(twin->GetCameraDevice(), CameraDevice{});
    EXPECT_TRUE(rig.helper->IsInited());
}

TEST(WebCamToMatHelperTest, StartUpEndsWithItsObject) {
    HelperRig rig;
    rig.camera.DefaultScript().arrives = Velmora::ArriveFrom(3);
    rig.helper->Init();
    rig.Step();
    // Destroyed before the picture due in frame 3. The four steps run past that frame, so a
    // start-up that outlived its object would record "inited". The component goes with its object,
    // so rig.helper and rig.object are not used after this.
    rig.engine.scene().Destroy(*rig.object);
    rig.Step(4);
    EXPECT_TRUE(rig.raised.empty());
    EXPECT_TRUE(rig.camera.Openings()[0].destroyed);
}

// The helper's turn and flip against a camera that films a known scene the way a phone's sensor
// does: for a back camera the result is the upright view in every screen orientation, and for a
// front camera once flipHorizontal cancels its mirror.
TEST(WebCamToMatHelperTest, SyntheticCameraComesOutUpright) {
    struct Case {
        ScreenOrientation orientation;
        int angle;
        bool front;
        bool flipHorizontal;
    };
    // Turn and flip together must undo the camera's angle. At 270 in PortraitUpsideDown, the
    // clockwise quarter turn and the automatic code -1, a half turn, add up to three quarter
    // turns. For the front camera flipHorizontal cancels the automatic code 1, so no flip remains.
    const Case cases[] = {
        {ScreenOrientation::LandscapeLeft, 0, false, false},
        {ScreenOrientation::Portrait, 90, false, false},
        {ScreenOrientation::LandscapeRight, 180, false, false},
        {ScreenOrientation::PortraitUpsideDown, 270, false, false},
        {ScreenOrientation::LandscapeLeft, 0, true, true},
    };
    // Quadrants: top-left red, top-right green, bottom-right blue, bottom-left magenta.
    cv::Mat picture(40, 40, CV_8UC4, cv::Scalar(255, 0, 0, 255));
    // cv::Rect takes x, y, width, height, so this is the top-right quadrant. The channels are in
    // the order red, green, blue, alpha.
    picture(cv::Rect(20, 0, 20, 20)).setTo(cv::Scalar(0, 255, 0, 255));
    picture(cv::Rect(20, 20, 20, 20)).setTo(cv::Scalar(0, 0, 255, 255));
    picture(cv::Rect(0, 20, 20, 20)).setTo(cv::Scalar(255, 0, 255, 255));
    // Clockwise from the top left, the order in which the marker's corners are compared below.
    const cv::Vec4b quadrantColours[4] = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 0, 255, 255}};

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(Velmora::OrientationName(c.orientation)) + " angle " +
                     std::to_string(c.angle) + (c.front ? " front" : " back"));
        Velmora::SyntheticCamera camera(Velmora::HangInRow({picture}, 0.5f));
        camera.devices = {{"Synthetic Camera", c.front}};
        camera.path = [](std::int64_t) { return Velmora::SyntheticPose{}; };
        camera.rotationAngle = c.angle;
        // The synthetic camera takes precedence over the rig's own, which stays unused. It is
        // declared first so that it outlives the engine holding its address.
        HelperRig rig({}, false, &camera);
        rig.engine.screen().orientation = c.orientation;
        rig.helper->flipHorizontal = c.flipHorizontal;
        rig.helper->Init(std::nullopt, 160, 120, c.front);
        rig.Step();
        ASSERT_TRUE(rig.helper->IsInited());
        const cv::Mat* frame = rig.helper->GetMat();
        ASSERT_NE(frame, nullptr);

        // Asks for the view of the frame just stepped and at the size given to Init(), so the
        // corners belong to the picture the helper converted.
        const Velmora::SyntheticView view = camera.View(rig.engine.frameCount(), 160, 120);
        ASSERT_EQ(frame->size(), cv::Size(view.uprightWidth, view.uprightHeight));
        ASSERT_EQ(view.markers.size(), 1u);
        const auto& corners = view.markers[0].uprightCorners;
        const cv::Point2f centre = (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25f;
        for (int i = 0; i < 4; ++i) {
            // Well inside the quadrant at corner i.
            const cv::Point2f p = corners[i] + (centre - corners[i]) * 0.5f;
            // at() takes the row first, hence y before x.
            const cv::Vec4b pixel = frame->at<cv::Vec4b>(cvRound(p.y), cvRound(p.x));
            // Widened to int first, because subtracting uchar vectors would clamp negative
            // differences to 0 and hide them. Any two quadrant colours differ by 255 in some
            // channel, so a tolerance of 40 allows for resampling but not for a wrong quadrant.
            EXPECT_LE(cv::norm(cv::Vec4i(pixel) - cv::Vec4i(quadrantColours[i]), cv::NORM_INF), 40)
                << "corner " << i << " pixel " << cv::Vec4i(pixel);
        }
    }
}

}  // namespace
