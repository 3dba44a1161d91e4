/*
 * Drives the live-camera screen from scripted pictures and checks what it shows, places, logs and
 * reports after each engine step. Most tests prepare a LiveCamera, script its pictures, open the
 * screen and then step one frame at a time. Positions are compared in screen pixels: a marker is
 * projected through the main camera's view of the picture, an object through the AR camera, and
 * the two quads must nearly coincide. Changes to content, scene or devices that should affect
 * start-up come before Open, while later script changes imitate a camera that stalls, fails or
 * changes size. The last tests use a moving synthetic camera and degraded pictures to check
 * placement under movement, noise, shadow and cover.
 */
#include "presentation/screens/WebCamVelmoraSample.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ScreenRig.h"
#include "detection/MarkerImage.h"
#include "platform/MeshRenderer.h"
#include "platform/capture/SyntheticCamera.h"
#include "presentation/screens/ScreenNames.h"

namespace {

using namespace VelmoraScreenTest;
using Strings = std::vector<std::string>;
using Velmora::SceneObject;
using VelmoraSample::WebCamVelmoraSample;
using VelmoraTest::facingPose;

const std::string kScreen = VelmoraSample::ScreenNames::WebCamVelmoraSample;
// The size of the scripted pictures and the basis of the marker projections. Tests that turn the
// screen or change the camera's size have to project with their own size instead.
const cv::Size kFrame(640, 480);

using Layout = std::vector<PlacedMarker>;

// The live-camera screen on the scripted camera. Frames() scripts the pictures of the processed
// frames: the camera's first picture only completes the helper's start-up, so the k-th processed
// frame shows layout k (the last one repeating).
struct LiveCamera {
    // The mode is written into the content before any Open, so the screen starts in it. False
    // moves objects onto the markers, true moves the AR camera instead.
    explicit LiveCamera(bool cameraMode = false) { rig.content->shouldMoveARCamera = cameraMode; }

    // Needs at least one layout, because front() is taken from the drawn pictures. An empty layout
    // is valid and gives a picture without markers.
    void Frames(const std::vector<Layout>& layouts) {
        pictures.clear();
        for (const Layout& layout : layouts) {
            pictures.push_back(DrawMarkers(kFrame, TestDesigns(), layout));
        }
        // The first picture is queued twice, since start-up uses up one delivery. Layouts A, B
        // become A, A, B: start-up takes the first A, processed frame 0 shows the second A and
        // frame 1 shows B, which keeps pictures[k] equal to processed frame k.
        std::vector<cv::Mat> deliveries = {pictures.front()};
        deliveries.insert(deliveries.end(), pictures.begin(), pictures.end());
        rig.camera.DefaultScript().picture = Velmora::PictureSequence(deliveries);
    }
    // The switch frame and the frame whose picture completes the start-up.
    WebCamVelmoraSample& Open() {
        rig.Open(kScreen);
        rig.Step();
        return Sample();
    }
    WebCamVelmoraSample& Sample() const { return rig.Get<WebCamVelmoraSample>(); }
    const Velmora::Camera& ARCamera() const { return *Sample().ARCamera; }

    // Assumes an upright picture of kFrame size. After a rotation or a size change the result
    // would be wrong, so those tests call MarkerOnScreen directly with the new size.
    ScreenQuad Marker(const VelmoraTest::Pose& pose) const {
        return MarkerOnScreen(pose, kFrame, Sample().object(), *Sample().mainCamera,
                              rig.engine->screen());
    }
    // Goes through the AR camera, unlike Marker, which uses the main camera and the display
    // object. Agreement between the two therefore shows that both cameras and the display are set
    // up consistently.
    ScreenQuad Object(const SceneObject& object) const {
        return ObjectOnScreen(object, ARCamera(), rig.engine->screen());
    }
    // Null until a texture has been assigned, as on a screen that never got a camera.
    std::shared_ptr<Velmora::Texture2D> Shown() const {
        return Sample().object().GetComponent<Velmora::MeshRenderer>()->material.mainTexture;
    }
    // Dereferences Shown() without a check, so a texture must already be displayed when this is
    // called.
    cv::Mat ShownPixels() const {
        cv::Mat shown;
        Velmora::TextureToMat(*Shown(), shown);
        return shown;
    }

    ScreenRig rig;
    // Filled by Frames only. Tests that script the camera directly leave it empty and cannot index
    // it.
    std::vector<cv::Mat> pictures;
};

TEST(WebCamVelmoraSampleInited, BuildsDisplayModelAndDetectorWithItsLogLines) {
    LiveCamera live;
    live.Frames({{{0, kLeft}}});
    auto& sample = live.Open();

    const Strings expected = LiveStartUpLabels();
    const Strings& entries = live.rig.log->entries();
    EXPECT_EQ(LabelsOf(entries), expected);
    EXPECT_TRUE(SignFlipsLogged(entries));

    // One world unit per picture pixel: the display is scaled to 640 x 480, and the orthographic
    // size of 240 is half of the 480 rows, so the picture's height fills the view.
    EXPECT_EQ(sample.transform().localScale, Velmora::Vec3(640.0f, 480.0f, 1.0f));
    EXPECT_FLOAT_EQ(sample.mainCamera->orthographicSize, 240.0f);
    ASSERT_TRUE(live.Shown());
    EXPECT_EQ(live.Shown()->width(), 640);
    EXPECT_EQ(live.Shown()->height(), 480);

    // The per-frame routine writes nothing, whatever it finds.
    const std::size_t mark = live.rig.LogMark();
    // The single scripted layout repeats, so these four frames each show the same marker, and the
    // object must still be active after them.
    live.rig.Step(4);
    EXPECT_EQ(live.rig.LogSince(mark), Strings{});
    EXPECT_EQ(live.rig.ActiveObjects(), Strings{"entry 0 #0"});
    EXPECT_EQ(live.rig.Faults(), Strings{});
}

TEST(WebCamVelmoraSampleObjectMode, ObjectsFollowTheMarkersFrameByFrame) {
    struct Frame {
        Layout layout;
        Strings active;
    };
    // Each row forces a different change. First both markers move, then design 0 appears twice and
    // needs a second object from its pool while design 1 disappears, then only design 2 is left,
    // and the empty last row must hide everything.
    const std::vector<Frame> frames = {
        {{{0, kLeft}, {1, kRight}}, {"entry 0 #0", "entry 1 #0"}},
        {{{0, kRight}, {1, kBottom}}, {"entry 0 #0", "entry 1 #0"}},
        {{{0, kBottom}, {0, kLeft}}, {"entry 0 #0", "entry 0 #1"}},
        {{{2, kLeft}}, {"entry 2 #0"}},
        {{}, {}},
    };
    std::vector<Layout> layouts;
    for (const Frame& f : frames) layouts.push_back(f.layout);
    LiveCamera live;
    live.Frames(layouts);
    live.Open();
    // The start-up picture already contains two markers, so an empty list here shows that this
    // delivery is not used for placement.
    EXPECT_EQ(live.rig.ActiveObjects(), Strings{}) << "nothing is placed by the start-up";

    for (std::size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE("processed frame " + std::to_string(k));
        live.rig.Step();
        EXPECT_EQ(live.rig.ActiveObjects(), frames[k].active);
        // Every shown object stands on one of this frame's markers, and every marker carries one.
        for (const PlacedMarker& m : frames[k].layout) {
            // Stays infinite when no object of the design is active, which makes the check below
            // fail. The closest object is taken instead of a fixed index because the order in
            // which two markers of one design are listed is not known here.
            float nearest = INFINITY;
            for (const SceneObject* object : live.rig.Pool(static_cast<std::size_t>(m.design))) {
                if (object->activeSelf()) {
                    nearest =
                        std::min(nearest, QuadDistance(live.Object(*object), live.Marker(m.pose)));
                }
            }
            EXPECT_LT(nearest, kOnMarker) << "design " << m.design;
        }
        // The infinity norm is the largest difference of any channel of any pixel, so zero means
        // the shown picture is identical to the drawn one, including its orientation.
        EXPECT_EQ(cv::norm(live.ShownPixels(), live.pictures[k], cv::NORM_INF), 0.0)
            << "the processed frame is shown, top row up";
    }
    EXPECT_EQ(live.rig.Faults(), Strings{});
}

TEST(WebCamVelmoraSampleObjectMode, FrameWithoutANewPictureChangesNothing) {
    LiveCamera live;
    live.Frames({{{0, kLeft}, {1, kRight}}, {}});
    live.Open();
    live.rig.Step();
    const Strings active = live.rig.ActiveObjects();
    ASSERT_EQ(active, (Strings{"entry 0 #0", "entry 1 #0"}));
    // Taken by value, together with the texture version, as the state that the frames without a
    // new picture must leave untouched.
    const Velmora::Mat4 pose = live.rig.Pool(0)[0]->transform().LocalToWorldMatrix();
    const std::uint64_t version = live.Shown()->version();

    // The next picture (no markers) is held back: no detection, no hiding, no upload.
    live.rig.camera.DefaultScript().arrives = Velmora::ArriveNever();
    live.rig.Step(3);
    EXPECT_EQ(live.rig.ActiveObjects(), active);
    EXPECT_EQ(live.rig.Pool(0)[0]->transform().LocalToWorldMatrix(), pose);
    EXPECT_EQ(live.Shown()->version(), version);

    // Every delivery after the first two is the empty picture, so the first arrival after the
    // pause must hide both objects and raise the texture version.
    live.rig.camera.DefaultScript().arrives = Velmora::ArriveEveryFrame();
    live.rig.Step();
    EXPECT_EQ(live.rig.ActiveObjects(), Strings{});
    EXPECT_GT(live.Shown()->version(), version);
}

TEST(WebCamVelmoraSampleObjectMode, KeepVisibleEntryStaysWhereItWasLastSeen) {
    LiveCamera live;
    // Only entry 1 is set to keep its object visible. Entry 0 keeps the default and acts as the
    // control that shows hiding still works.
    live.rig.Adjust(kScreen, [](Velmora::Scene& scene) {
        scene.FindComponents<OpenCVVelmora::MarkerSettings>()[1]->shouldNotSetToInactivePerFrame =
            true;
    });
    live.Frames({{{1, kLeft}, {0, kRight}}, {{0, kRight}}, {}});
    live.Open();
    live.rig.Step();
    SceneObject& kept = *live.rig.Pool(1)[0];
    ASSERT_TRUE(kept.activeSelf());
    const Velmora::Mat4 pose = kept.transform().LocalToWorldMatrix();
    EXPECT_LT(QuadDistance(live.Object(kept), live.Marker(kLeft)), kOnMarker);

    // The first of these frames still has marker 0 and the second has none. Entry 1's object has
    // by then gone two frames without its marker and must have kept both its visibility and its
    // exact pose.
    live.rig.Step(2);
    EXPECT_EQ(live.rig.ActiveObjects(), Strings{"entry 1 #0"}) << "entry 0's object is hidden";
    EXPECT_EQ(kept.transform().LocalToWorldMatrix(), pose);
}

// Of kLeft and kRight, the pose of the marker the detector lists at `position` in `picture`.
VelmoraTest::Pose ListedAt(const cv::Mat& picture, std::size_t position) {
    // Runs detection again on the same picture to learn the listing order, which is not the
    // drawing order. The callers rely on the screen listing the markers in this same order.
    const std::vector<FoundMarker> found = Detect(picture, TestDesigns());
    // A gtest ASSERT cannot be used in a function that returns a value, so an unexpected count is
    // raised as an exception, which fails the calling test.
    if (found.size() != 2) throw std::logic_error("expected two markers");
    const auto centreOf = [](const VelmoraTest::Pose& pose) {
        // The mean of the four projected corners is close enough to the marker's centre to tell
        // two well separated markers apart.
        const VelmoraTest::Quad c = VelmoraTest::projectCorners(pose, PictureCameraMatrix(kFrame));
        return (c[0] + c[1] + c[2] + c[3]) * 0.25f;
    };
    const cv::Point2f listed = found.at(position).centre;
    // The listed centre is matched to whichever known pose projects nearer to it.
    return cv::norm(centreOf(kLeft) - listed) < cv::norm(centreOf(kRight) - listed) ? kLeft
                                                                                    : kRight;
}

TEST(WebCamVelmoraSampleObjectMode, TwoMarkersOfADesignWithASingleObject) {
    struct Case {
        const char* name;
        bool keepVisible;
        std::size_t winner;  // list position of the marker that ends up with the object
    };
    const Case cases[] = {
        {"pool of one: the first listed marker takes it", false, 0},
        {"keep-visible: placed twice, the last listed marker decides", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveCamera live;
        live.rig.Adjust(kScreen, [&c](Velmora::Scene& scene) {
            // Index 1 is the entry for design 1, the only design drawn in this test.
            auto* settings = scene.FindComponents<OpenCVVelmora::MarkerSettings>()[1];
            settings->shouldNotSetToInactivePerFrame = c.keepVisible;
            settings->displayableMaxCount = 1;
        });
        live.Frames({{{1, kLeft}, {1, kRight}}});
        live.Open();
        live.rig.Step();
        EXPECT_EQ(live.rig.ActiveObjects(), Strings{"entry 1 #0"});
        // If the detector lists kRight before kLeft, the pool of one must end on kRight (position
        // 0) and the keep-visible object on kLeft (position 1). With the opposite order both
        // expectations swap.
        EXPECT_LT(QuadDistance(live.Object(*live.rig.Pool(1)[0]),
                               live.Marker(ListedAt(live.pictures[0], c.winner))),
                  kOnMarker);
    }
}

TEST(WebCamVelmoraSampleObjectMode, TwoEntriesOfOneDesignBothPlaceOnItsMarker) {
    LiveCamera live;
    live.rig.content->designs = {TestDesigns()[0], TestDesigns()[0]};
    live.Frames({{{0, kLeft}}});
    live.Open();
    live.rig.Step();
    // The detector lists the marker once per matching design: entry 0 (a pool of two) places
    // both its objects on it, entry 1 its one.
    EXPECT_EQ(live.rig.ActiveObjects(), (Strings{"entry 0 #0", "entry 0 #1", "entry 1 #0"}));
    // All three active objects belong on the same marker, so no search for the nearest one is
    // needed as in the frame-by-frame test.
    for (std::size_t i = 0; i < 2; ++i) {
        for (const SceneObject* object : live.rig.Pool(i)) {
            EXPECT_LT(QuadDistance(live.Object(*object), live.Marker(kLeft)), kOnMarker);
        }
    }
}

TEST(WebCamVelmoraSampleCameraMode, MovesTheARCameraSoTheObjectIsSeenOnTheMarker) {
    LiveCamera live(true);
    // In camera mode the first listed marker decides, so the layout has to be one where design 0
    // is listed first. The two candidates hold the same designs with their places exchanged.
    const Layout first =
        FirstFound(kFrame, 0, {{0, kLeft}, {1, kRight}}, {{1, kLeft}, {0, kRight}});
    // Design 0 can be in either slot of the chosen layout: slot 0 in the first candidate, slot 1
    // in the second. The pose is therefore looked up by design.
    const VelmoraTest::Pose firstPose = first[0].design == 0 ? first[0].pose : first[1].pose;
    live.Frames({first, {{0, kBottom}}, {{0, kRight}, {0, kLeft}}});
    live.Open();
    SceneObject& object = *live.rig.Pool(0)[0];

    const VelmoraTest::Pose expected[] = {firstPose, kBottom};
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("processed frame " + std::to_string(k));
        live.rig.Step();
        EXPECT_EQ(live.rig.ActiveObjects(), Strings{"entry 0 #0"});
        EXPECT_EQ(object.transform().LocalToWorldMatrix(), Velmora::Mat4(1.0f))
            << "the object stays where the scene put it";
        // The object's own transform is still the identity, so only a moved AR camera can make it
        // appear on the marker.
        EXPECT_LT(QuadDistance(live.Object(object), live.Marker(expected[k])), kOnMarker);
    }
    // Two markers of the design: the first one found counts.
    live.rig.Step();
    const std::vector<FoundMarker> found = Detect(live.pictures[2], TestDesigns());
    ASSERT_EQ(found.size(), 2u);
    const ScreenQuad seen = live.Object(object);
    const float toLeft = QuadDistance(seen, live.Marker(kLeft));
    const float toRight = QuadDistance(seen, live.Marker(kRight));
    // Both markers have the same design, so the horizontal order of their centres tells which one
    // was listed first.
    const bool leftFirst = found[0].centre.x < found[1].centre.x;
    EXPECT_LT(leftFirst ? toLeft : toRight, kOnMarker);
    EXPECT_EQ(live.rig.Faults(), Strings{});
}

TEST(WebCamVelmoraSampleCameraMode, FirstMarkerOfAnotherDesignLeavesTheCameraAlone) {
    LiveCamera live(true);
    // Design 0 is also in this picture, but listed second. That separates the rule that only the
    // first marker counts from the simpler case of a picture without design 0.
    const Layout otherFirst =
        FirstFound(kFrame, 1, {{0, kLeft}, {1, kRight}}, {{1, kLeft}, {0, kRight}});
    live.Frames({{{0, kBottom}}, otherFirst, {{1, kLeft}}, {}});
    live.Open();
    live.rig.Step();
    // The camera is first moved by a frame showing design 0 alone. Without the check that it left
    // the identity, a camera that never moves would pass the comparisons below.
    const Velmora::Mat4 placed = live.ARCamera().transform().LocalToWorldMatrix();
    ASSERT_NE(placed, Velmora::Mat4(1.0f));

    // Frame 1 lists design 1 first, frame 2 shows design 1 alone and frame 3 shows nothing. None
    // of them may move the camera, and in each the object must be hidden.
    for (int k = 1; k < 4; ++k) {
        SCOPED_TRACE("processed frame " + std::to_string(k));
        live.rig.Step();
        EXPECT_EQ(live.ARCamera().transform().LocalToWorldMatrix(), placed);
        EXPECT_EQ(live.rig.ActiveObjects(), Strings{}) << "entry 0's object is hidden";
    }
}

TEST(WebCamVelmoraSampleButtons, PauseAndStopFreezeThePictureAndTheObjects) {
    for (const std::string halt : {"Pause", "Stop"}) {
        SCOPED_TRACE(halt);
        LiveCamera live;
        // The second picture is empty, so a halt that still let pictures through would be noticed:
        // the object would vanish and the texture version would rise.
        live.Frames({{{0, kLeft}}, {}});
        live.Open();
        EXPECT_EQ(live.rig.engine->ButtonLabels(),
                  (Strings{"Back", "Play", "Pause", "Stop", "Change Camera"}));
        live.rig.Step();
        ASSERT_EQ(live.rig.ActiveObjects(), Strings{"entry 0 #0"});
        const std::uint64_t version = live.Shown()->version();

        ASSERT_TRUE(live.rig.engine->PressButton(halt));
        live.rig.Step(3);
        EXPECT_EQ(live.rig.ActiveObjects(), Strings{"entry 0 #0"});
        EXPECT_EQ(live.Shown()->version(), version);
        const auto record = live.rig.camera.Openings().at(0);
        // Each button must act on its own counter of the camera opening, so Stop is not satisfied
        // by a mere pause.
        EXPECT_EQ(halt == "Pause" ? record.pauseCount : record.stopCount, 1);

        ASSERT_TRUE(live.rig.engine->PressButton("Play"));
        live.rig.Step();
        EXPECT_EQ(live.rig.ActiveObjects(), Strings{}) << "the next picture has no marker";
        EXPECT_GT(live.Shown()->version(), version);
        EXPECT_EQ(live.rig.Faults(), Strings{});
    }
}

TEST(WebCamVelmoraSampleButtons, ChangeCameraSwitchesFacingAndTheMirrorFollowsTheCamera) {
    LiveCamera live;
    live.Frames({{{0, kLeft}}});
    auto& sample = live.Open();
    live.rig.Step();
    auto& helper = *sample.object().GetComponent<VelmoraSample::WebCamToMatHelper>();
    ASSERT_FALSE(helper.flipHorizontal);

    struct Switch {
        std::string device;
        bool frontFacing;
    };
    // The screen starts on the camera that is not mirrored, so the presses alternate front, rear,
    // front. The third switch shows that the toggle keeps working after a return.
    const Switch switches[] = {{kFrontCamera, true}, {kRearCamera, false}, {kFrontCamera, true}};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE("switch " + std::to_string(k));
        const std::size_t mark = live.rig.LogMark();
        ASSERT_TRUE(live.rig.engine->PressButton("Change Camera"));
        // A second press while the camera is starting is ignored.
        ASSERT_TRUE(live.rig.engine->PressButton("Change Camera"));
        // One step completes the new camera's start-up and the next processes its first frame, as
        // with Open followed by a Step.
        live.rig.Step(2);

        // The initial opening plus one for each switch so far: after the first switch (k = 0)
        // there are 2. If the second press had counted, there would be more.
        ASSERT_EQ(live.rig.camera.Openings().size(), k + 2);
        EXPECT_EQ(live.rig.camera.Openings().back().deviceName, switches[k].device);
        // Openings()[k] is the camera in use before this switch. For k = 0 that is the one opened
        // by the screen itself.
        EXPECT_EQ(live.rig.camera.Openings()[k].stopCount, 1) << "the previous camera stopped";
        EXPECT_EQ(helper.requestIsFrontFacing, switches[k].frontFacing);
        EXPECT_EQ(helper.flipHorizontal, switches[k].frontFacing);
        // Both cameras film the same marker: a picture mirrored by mistake would match no design.
        EXPECT_EQ(live.rig.ActiveObjects(), Strings{"entry 0 #0"});

        Strings expected = LiveStartUpLabels();
        // The old camera is disposed of before the new one starts, so its line comes ahead of the
        // start-up lines.
        expected.insert(expected.begin(), "OnWebCamToMatHelperDisposed");
        EXPECT_EQ(LabelsOf(live.rig.LogSince(mark)), expected);
    }
    EXPECT_EQ(live.rig.Faults(), Strings{});
}

TEST(WebCamVelmoraSampleLeaving, BackLoadsTheMenuAndReleasesTheCamera) {
    for (const bool byLabel : {true, false}) {
        SCOPED_TRACE(byLabel ? "Back button" : "OnBackButton");
        LiveCamera live;
        live.Frames({{{0, kLeft}}});
        auto& sample = live.Open();
        live.rig.Step();
        const std::size_t mark = live.rig.LogMark();
        if (byLabel) {
            ASSERT_TRUE(live.rig.engine->PressButton("Back"));
        } else {
            // Calls the handler directly, which must have the same effect as the labelled button.
            sample.OnBackButton();
        }
        // The scene change takes effect in this step. The sample reference belongs to the scene
        // being left and is not used afterwards.
        live.rig.Step();

        EXPECT_EQ(live.rig.engine->scene().name(), VelmoraSample::ScreenNames::VelmoraSample);
        EXPECT_EQ(live.rig.LogSince(mark), Strings{"OnWebCamToMatHelperDisposed"});
        const auto record = live.rig.camera.Openings().at(0);
        EXPECT_EQ(record.stopCount, 1);
        EXPECT_TRUE(record.destroyed);
        EXPECT_EQ(live.rig.Faults(), Strings{});
    }
}

TEST(WebCamVelmoraSampleOrientation, TurningTheScreenRebuildsForTheUprightFrame) {
    LiveCamera live;
    live.Frames({{{0, kLeft}}});
    auto& sample = live.Open();
    live.rig.Step();
    const std::size_t mark = live.rig.LogMark();

    // Width, height and orientation are all changed before the next step, so the screen sees one
    // complete turn and rebuilds once.
    Velmora::Screen& screen = live.rig.engine->screen();
    screen.width = 720;
    screen.height = 1280;
    screen.orientation = Velmora::ScreenOrientation::Portrait;
    live.rig.Step(3);

    const Strings since = live.rig.LogSince(mark);
    Strings expected = LiveStartUpLabels();
    expected.insert(expected.begin(), "OnWebCamToMatHelperDisposed");
    EXPECT_EQ(LabelsOf(since), expected);
    const Strings screenLines = EntriesLabelled(since, "Screen.width ");
    ASSERT_EQ(screenLines.size(), 1u);
    EXPECT_EQ(screenLines[0], "Screen.width 720 Screen.height 1280 Screen.orientation Portrait");

    // The frame is turned a quarter clockwise: 480 x 640 upright.
    EXPECT_EQ(sample.transform().localScale, Velmora::Vec3(480.0f, 640.0f, 1.0f));
    EXPECT_EQ(live.Shown()->width(), 480);
    EXPECT_EQ(live.Shown()->height(), 640);
    // And the object still stands on the marker, now seen in the turned picture.
    VelmoraTest::Quad corners = VelmoraTest::projectCorners(kLeft, PictureCameraMatrix(kFrame));
    // A quarter turn clockwise maps (x, y) to (479 - y, x). The top left pixel (0, 0) goes to the
    // top right at (479, 0), and the bottom left (0, 479) goes to (0, 0).
    for (cv::Point2f& p : corners) p = cv::Point2f(kFrame.height - 1 - p.y, p.x);
    const ScreenQuad marker =
        MarkerOnScreen(corners, cv::Size(480, 640), sample.object(), *sample.mainCamera, screen);
    EXPECT_EQ(live.rig.ActiveObjects(), Strings{"entry 0 #0"});
    EXPECT_LT(QuadDistance(live.Object(*live.rig.Pool(0)[0]), marker), kOnMarker);
    EXPECT_EQ(live.rig.Faults(), Strings{});
}

TEST(WebCamVelmoraSampleNoCamera, StaysIdleWithoutAnyDevice) {
    LiveCamera live;
    // Devices are removed before the screen opens, so start-up finds no camera at all. No pictures
    // are scripted because none can be delivered.
    live.rig.camera.devices.clear();
    auto& sample = live.Open();
    live.rig.Step(5);
    EXPECT_FALSE(live.Shown()) << "no picture";
    EXPECT_EQ(live.rig.ActiveObjects(), Strings{});
    EXPECT_EQ(live.rig.Faults(), Strings{});
    // The handlers are called directly with no camera running, and none of them may raise a fault.
    sample.OnPlayButton();
    sample.OnPauseButton();
    sample.OnStopButton();
    live.rig.Step();
    EXPECT_EQ(live.rig.Faults(), Strings{});
}

TEST(WebCamVelmoraSampleFrameSize, ACameraThatChangesSizeIsFollowed) {
    LiveCamera live;
    live.Frames({{{0, kLeft}}});
    auto& sample = live.Open();
    live.rig.Step();
    ASSERT_EQ(live.rig.ActiveObjects(), Strings{"entry 0 #0"});
    const std::size_t mark = live.rig.LogMark();

    const cv::Size larger(800, 600);
    // The new picture shows design 1 instead of design 0, so the object left over from the old
    // size cannot satisfy the checks.
    live.rig.camera.DefaultScript().picture =
        Velmora::FixedPicture(DrawMarkers(larger, TestDesigns(), {{1, kRight}}));
    // A single step has to notice the new size, rebuild and place the object.
    live.rig.Step();
    EXPECT_EQ(live.rig.Faults(), Strings{});
    Strings expected = LiveStartUpLabels();
    // The size message must come first, then the disposal, and after them the ordinary start-up
    // lines.
    expected.insert(expected.begin(), {"camera frame size changed from 640x480 to 800x600",
                                       "OnWebCamToMatHelperDisposed"});
    EXPECT_EQ(LabelsOf(live.rig.LogSince(mark)), expected);
    EXPECT_EQ(live.Shown()->width(), 800);
    EXPECT_EQ(live.rig.ActiveObjects(), Strings{"entry 1 #0"}) << "processed in the same frame";
    const ScreenQuad marker = MarkerOnScreen(kRight, larger, sample.object(), *sample.mainCamera,
                                             live.rig.engine->screen());
    EXPECT_LT(QuadDistance(live.Object(*live.rig.Pool(1)[0]), marker), kOnMarker);
}

// Each camera error is logged and shown with what to do; Play tries again.
TEST(WebCamVelmoraSampleCameraErrors, ShownAndLoggedAndPlayRetries) {
    struct Case {
        const char* name;
        std::function<void(ScreenRig&)> spoil;   // before the screen opens
        std::function<void(ScreenRig&)> unplug;  // once it shows the picture; may be empty
        // Removes the cause of the error. It runs before Play is pressed, so the retry can
        // succeed.
        std::function<void(ScreenRig&)> mend;
        std::string log;
        std::string shown;
    };
    const Case cases[] = {
        {"no device",
         [](ScreenRig& r) { r.camera.devices.clear(); },
         {},
         [](ScreenRig& r) {
             r.camera.devices = {{kRearCamera, false}};
         },
         "OnWebCamToMatHelperErrorOccurred CAMERA_DEVICE_NOT_EXIST",
         "No camera found: connect a camera and press Play"},
        {"time-out",
         [](ScreenRig& r) {
             r.camera.DefaultScript().arrives = Velmora::ArriveNever();
             r.Adjust(kScreen, [](Velmora::Scene& scene) {
                 // A limit of two frames lets the time-out happen within the four steps taken
                 // below.
                 scene.FindComponents<VelmoraSample::WebCamToMatHelper>().at(0)->timeoutFrameCount =
                     2;
             });
         },
         {},
         [](ScreenRig& r) { r.camera.DefaultScript().arrives = Velmora::ArriveEveryFrame(); },
         "OnWebCamToMatHelperErrorOccurred TIMEOUT",
         "The camera sent no picture: close other programs using it and press Play"},
        {"unplugged", [](ScreenRig&) {},
         [](ScreenRig& r) { r.camera.DefaultScript().failure = "stopped delivering frames"; },
         [](ScreenRig& r) { r.camera.DefaultScript().failure.clear(); },
         "OnWebCamToMatHelperErrorOccurred CAMERA_DEVICE_LOST",
         "Camera lost: reconnect it and press Play"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveCamera live;
        live.Frames({{{0, kLeft}}});
        c.spoil(live.rig);
        auto& sample = live.Open();
        live.rig.Step(4);
        // An empty std::function converts to false, so only the unplugged case goes through this
        // branch. There the object must be visible first, which proves the camera was working
        // before it failed.
        if (c.unplug) {
            ASSERT_EQ(live.rig.ActiveObjects(), Strings{"entry 0 #0"});
            c.unplug(live.rig);
            live.rig.Step();
        }
        ASSERT_NE(sample.statusPanel, nullptr);
        EXPECT_TRUE(sample.statusPanel->object().activeInHierarchy());
        EXPECT_EQ(sample.statusPanel->title, c.shown);
        // Reads the whole log from the start, since two of the errors already occur while the
        // screen starts.
        Strings errors = live.rig.LogSince(0);
        std::erase_if(errors, [](const std::string& e) {
            return !e.starts_with("OnWebCamToMatHelperErrorOccurred");
        });
        // Exactly one error entry is allowed, made of the callback name, the error code and the
        // same text the panel shows. An error logged again on each frame would fail here.
        EXPECT_EQ(errors, Strings{c.log + " " + c.shown});
        EXPECT_EQ(live.rig.Faults(), Strings{});

        c.mend(live.rig);
        ASSERT_TRUE(live.rig.engine->PressButton("Play"));
        // The first step completes the restarted camera's start-up and the second processes a
        // frame, after which the panel must be gone and the object back.
        live.rig.Step(2);
        EXPECT_FALSE(sample.statusPanel->object().activeInHierarchy());
        EXPECT_EQ(live.rig.ActiveObjects(), Strings{"entry 0 #0"});
        EXPECT_TRUE(live.Shown());
    }
}

}  // namespace

namespace {

TEST(WebCamVelmoraSampleBadScene, AMissingReferenceIsReportedOnceAndTheScreenStaysIdle) {
    struct Case {
        const char* name;
        std::function<void(WebCamVelmoraSample&)> spoil;
        const char* message;
    };
    const Case cases[] = {
        {"no main camera", [](WebCamVelmoraSample& s) { s.mainCamera = nullptr; }, "mainCamera"},
        {"no AR camera", [](WebCamVelmoraSample& s) { s.ARCamera = nullptr; }, "ARCamera"},
        {"an empty settings entry",
         [](WebCamVelmoraSample& s) { s.markerSettings.push_back(nullptr); }, "markerSettings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveCamera live;
        // The scene is altered before the screen opens, so the screen meets the broken reference
        // in its own start-up.
        live.rig.Adjust(kScreen, [&c](Velmora::Scene& scene) {
            c.spoil(*scene.FindComponents<WebCamVelmoraSample>().at(0));
        });
        live.Frames({{{0, kLeft}}});
        live.Open();
        live.rig.Step(3);
        const Strings faults = live.rig.Faults();
        // One fault after several frames means the problem is reported once and not on each frame.
        // The fatal check also protects the access to faults[0] below.
        ASSERT_EQ(faults.size(), 1u) << testing::PrintToString(faults);
        EXPECT_NE(faults[0].find(c.message), std::string::npos) << faults[0];
        EXPECT_EQ(live.rig.ActiveObjects(), Strings{});
    }
}

TEST(WebCamVelmoraSampleSettings, EmptyMarkerSettingsPlaceNothing) {
    for (const bool cameraMode : {false, true}) {
        SCOPED_TRACE(cameraMode ? "camera mode" : "object mode");
        LiveCamera live(cameraMode);
        // Only the screen's designs are cleared. The pictures are still drawn with the test
        // designs, so markers are visible but match no entry.
        live.rig.content->designs.clear();
        live.Frames({{{0, kLeft}, {1, kRight}}});
        live.Open();
        live.rig.Step(2);
        EXPECT_EQ(live.Sample().markerSettings.size(), 0u);
        // Checked in both modes: with no entry to follow, even camera mode must leave the AR
        // camera at the identity, while the picture is still displayed.
        EXPECT_EQ(live.ARCamera().transform().LocalToWorldMatrix(), Velmora::Mat4(1.0f));
        EXPECT_EQ(cv::norm(live.ShownPixels(), live.pictures[0], cv::NORM_INF), 0.0);
        EXPECT_EQ(live.rig.Faults(), Strings{});
    }
}

}  // namespace

namespace {

// The marker pictures alone (the black ring and its cells, no quiet zone), for hanging in the
// synthetic camera's room: a picture's corners are then its marker's corners.
std::vector<cv::Mat> RingPictures() {
    // The pictures keep the order of the test designs, and the synthetic camera test uses that
    // index to pick the object pool.
    std::vector<cv::Mat> pictures;
    for (const auto& design : TestDesigns()) {
        pictures.push_back(OpenCVVelmora::drawMarkerImageRGBA(design, 16, 0));
    }
    return pictures;
}

// Screen pixels. The room's pictures are small and drawn with their own sampling; the detector
// keeps whole-pixel corners: about two picture pixels of error, 1.5 screen pixels each.
constexpr float kOnFilmedMarker = 5.0f;

// Requires a margin of 8 pixels on each side. In a 640 x 480 frame, corners with x from 8 to 632
// and y from 8 to 472 are accepted, limits included.
bool WellInside(const std::array<cv::Point2f, 4>& corners, cv::Size frame) {
    for (const cv::Point2f& p : corners) {
        if (p.x < 8 || p.y < 8 || p.x > frame.width - 8 || p.y > frame.height - 8) return false;
    }
    return true;
}

TEST(WebCamVelmoraSampleSyntheticCamera, ObjectsStayOnTheMarkersOfAMovingCamera) {
    // Declared before the rig, which receives a pointer to it, so it is destroyed after the rig.
    Velmora::SyntheticCamera synthetic(Velmora::HangInRow(RingPictures(), 0.15f, 1.0f, 0.08f));
    // The pose depends on the frame number alone, so the test can ask for the same view again
    // after the screen has processed it. At frame 0 the sines are 0 and the cosines 1, which puts
    // the camera at (0, 0.03, 0).
    synthetic.path = [](std::int64_t frame) {
        const float f = static_cast<float>(frame);
        Velmora::SyntheticPose pose;
        pose.position = Velmora::Vec3(0.05f * std::sin(0.3f * f), 0.03f * std::cos(0.2f * f),
                                      0.1f * std::sin(0.15f * f));
        pose.rotation =
            Velmora::AngleAxis(4.0f * std::sin(0.25f * f), Velmora::Vec3(0.0f, 1.0f, 0.0f)) *
            Velmora::AngleAxis(3.0f * std::cos(0.2f * f), Velmora::Vec3(1.0f, 0.0f, 0.0f)) *
            Velmora::AngleAxis(10.0f * std::sin(0.1f * f), Velmora::Vec3(0.0f, 0.0f, 1.0f));
        return pose;
    };
    ScreenRig rig({}, &synthetic);
    rig.Open(kScreen);
    rig.Step();
    const auto& sample = rig.Get<WebCamVelmoraSample>();

    for (int k = 0; k < 15; ++k) {
        SCOPED_TRACE("processed frame " + std::to_string(k));
        rig.Step();
        // Computes the true marker corners for the engine's current frame. The object must match
        // this frame and not an earlier one, so a delay in placement would show up as distance.
        const Velmora::SyntheticView view = synthetic.View(rig.engine->frameCount(), 640, 480);
        int checked = 0;
        for (std::size_t i = 0; i < view.markers.size(); ++i) {
            // A marker cut off or close to the edge may not be detected, so nothing is demanded of
            // its object.
            if (!WellInside(view.markers[i].frameCorners, kFrame)) continue;
            VelmoraTest::Quad corners;
            std::copy(view.markers[i].frameCorners.begin(), view.markers[i].frameCorners.end(),
                      corners.begin());
            const ScreenQuad marker = MarkerOnScreen(corners, kFrame, sample.object(),
                                                     *sample.mainCamera, rig.engine->screen());
            const SceneObject& object = *rig.Pool(i)[0];
            ASSERT_TRUE(object.activeSelf()) << "design " << i;
            EXPECT_LT(QuadDistance(ObjectOnScreen(object, *sample.ARCamera, rig.engine->screen()),
                                   marker),
                      kOnFilmedMarker)
                << "design " << i;
            ++checked;
        }
        // Without this minimum, a path that moved the markers out of view would pass without any
        // comparison.
        EXPECT_GE(checked, 2);
    }
    EXPECT_EQ(rig.Faults(), Strings{});
}

// A still marker filmed by a noisy sensor, then moved far at once: smoothing steadies the object
// several-fold while the marker stays, and the object is on the marker at its new place in the
// first frame that shows it there.
TEST(WebCamVelmoraSampleSmoothing, SteadiesAStillMarkerAndDoesNotSmearAJump) {
    constexpr int kStill = 24;
    std::vector<cv::Mat> pictures;
    // Pictures 0 to 23 hold the marker at kLeft, and pictures 24 and 25 hold it at kRight.
    for (int k = 0; k < kStill + 2; ++k) {
        cv::Mat picture = DrawMarkers(kFrame, TestDesigns(), {{0, k < kStill ? kLeft : kRight}});
        cv::GaussianBlur(picture, picture, cv::Size(0, 0), 1.0);
        // The last argument differs for each picture, so the noise changes between frames. Both
        // runs share these pictures, which makes their jitter directly comparable.
        VelmoraTest::applyExposure(picture, 1, 4, static_cast<std::uint32_t>(k + 1));
        pictures.push_back(picture);
    }
    // Frame-to-frame movement of the object's corners on screen while the marker stays, pixels.
    auto run = [&](bool smooth, float& jitter) {
        LiveCamera live;
        live.rig.content->detectorSettings = OpenCVVelmora::MarkerDetector::robustSettings();
        // The setting is optional: left empty there is no smoothing, and emplace() turns it on
        // with default values.
        if (smooth) live.rig.content->smoothing.emplace();
        // Queues the degraded pictures directly, because Frames would draw clean ones. The first
        // is again doubled for the start-up.
        std::vector<cv::Mat> deliveries = {pictures.front()};
        deliveries.insert(deliveries.end(), pictures.begin(), pictures.end());
        live.rig.camera.DefaultScript().picture = Velmora::PictureSequence(deliveries);
        live.Open();
        const SceneObject& object = *live.rig.Pool(0)[0];
        ScreenQuad previous{};
        jitter = 0;
        for (int k = 0; k < kStill + 2; ++k) {
            live.rig.Step();
            ASSERT_TRUE(object.activeSelf()) << "frame " << k;
            const ScreenQuad shown = live.Object(object);
            // Sums the movement over frames 12 to 23 only. The first half gives the smoothing time
            // to settle, and the jump at frame 24 is left out because it is real movement. At k =
            // 12, previous already holds frame 11.
            if (k >= kStill / 2 && k < kStill) jitter += QuadDistance(shown, previous);
            previous = shown;
            // Applies to both runs and includes frame 24, the first after the jump, so an object
            // still gliding from the old place fails.
            if (k >= kStill) {
                EXPECT_LT(QuadDistance(shown, live.Marker(kRight)), kOnMarker) << "frame " << k;
            }
        }
        EXPECT_EQ(live.rig.Faults(), Strings{});
    };
    float raw = 0, smoothed = 0;
    run(false, raw);
    run(true, smoothed);
    EXPECT_GT(raw, 0.0f) << "the noise must move the unsmoothed object";
    // Both sums cover the same 12 movements. A raw sum of 6 pixels, for example, would require a
    // smoothed sum below 2.
    EXPECT_LT(smoothed, raw / 3) << "raw " << raw;
}

// A shadow over the marker's right half for two frames, then a hand over it: with tracking the
// object stays on the marker through the shadow and goes with the hand; without, it goes with
// the shadow; with a hold limit of one frame, it goes with the shadow's second frame.
TEST(WebCamVelmoraSampleTracking, HoldsAShadowedMarkerButNotACoveredOne) {
    enum Shot { Sharp, Shadowed, Covered };
    const std::vector<Shot> shots = {Sharp, Shadowed, Shadowed, Covered};
    std::vector<cv::Mat> pictures;
    for (const Shot shot : shots) {
        cv::Mat picture = DrawMarkers(kFrame, TestDesigns(), {{0, kLeft}});
        const VelmoraTest::Quad q = VelmoraTest::projectCorners(kLeft, PictureCameraMatrix(kFrame));
        if (shot == Shadowed) {
            // colRange gives a view on the picture's own pixels, and converting it onto itself
            // with the same type writes back into the picture. The shade starts halfway between
            // the first two corners and runs to the frame's right edge, and a value of 200 becomes
            // 90.
            cv::Mat shade = picture.colRange(static_cast<int>((q[0].x + q[1].x) / 2), kFrame.width);
            shade.convertTo(shade, -1, 0.45);
        }
        if (shot == Covered) {
            // The hand is drawn with the marker's own corners, rounded to whole pixels, so it
            // covers the whole marker.
            std::vector<cv::Point> hand(q.begin(), q.end());
            cv::fillConvexPoly(picture, hand, cv::Scalar(150, 120, 100, 255));
        }
        VelmoraTest::applyExposure(picture, 1, 2, static_cast<std::uint32_t>(pictures.size() + 1));
        pictures.push_back(picture);
    }
    struct Tracking {
        const char* name;
        std::optional<int> maxHeldFrames;  // absent: no tracking
    };
    for (const Tracking tracking :
         {Tracking{"detection only", {}}, Tracking{"tracking", 30}, Tracking{"held 1 frame", 1}}) {
        SCOPED_TRACE(tracking.name);
        // Without tracking the limit counts as 0, so no shadowed frame is expected to be held.
        const int holds = tracking.maxHeldFrames.value_or(0);
        LiveCamera live;
        if (tracking.maxHeldFrames) {
            live.rig.content->tracking.emplace();
            live.rig.content->tracking->maxHeldFrames = holds;
        }
        std::vector<cv::Mat> deliveries = {pictures.front()};
        deliveries.insert(deliveries.end(), pictures.begin(), pictures.end());
        live.rig.camera.DefaultScript().picture = Velmora::PictureSequence(deliveries);
        live.Open();
        const SceneObject& object = *live.rig.Pool(0)[0];
        for (std::size_t k = 0; k < shots.size(); ++k) {
            live.rig.Step();
            // Frame k after the sharp one is the k-th in a row without the marker found.
            const bool held = shots[k] == Shadowed && static_cast<int>(k) <= holds;
            // The covered frame is expected to be hidden in every case. With a limit of 30 the
            // count would still allow holding at k = 3, so the object must go because the marker
            // is no longer visible, not because the limit ran out.
            const bool shown = shots[k] == Sharp || held;
            ASSERT_EQ(object.activeSelf(), shown) << "frame " << k;
            if (shown) {
                EXPECT_LT(QuadDistance(live.Object(object), live.Marker(kLeft)), kOnMarker)
                    << "frame " << k;
            }
        }
        EXPECT_EQ(live.rig.Faults(), Strings{});
    }
}

}  // namespace
