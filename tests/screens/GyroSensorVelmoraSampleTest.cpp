/*
 * Runs the gyroscope screen on the headless rig and checks how its AR camera follows the device
 * attitude, when objects hide, and what Back, Pause, Play and a failing camera do. Most tests set
 * the pictures with GyroScreen::Frames, call Open and then compare poses or visibility after
 * single steps. Pictures and scene adjustments are in place before Open, so the first processed
 * frame already follows them. The last test uses a simulated room instead, where one virtual
 * device drives both camera and gyroscope.
 */
#include "presentation/screens/GyroSensorVelmoraSample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MathExpect.h"
#include "ScreenRig.h"
#include "detection/MarkerImage.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/sensors/SimulatedGyroscope.h"
#include "platform/sensors/VirtualDevice.h"
#include "presentation/DelayableSetActive.h"
#include "presentation/screens/ScreenNames.h"

namespace {

using namespace VelmoraScreenTest;
using Strings = std::vector<std::string>;
using Velmora::Quat;
using Velmora::SceneObject;
using VelmoraSample::GyroSensorVelmoraSample;
using VelmoraTest::facingPose;

const std::string kScreen = VelmoraSample::ScreenNames::GyroSensorVelmoraSample;
const cv::Size kFrame(640, 480);
// The gyro scene's keep-visible entry, and an ordinary one.
constexpr std::size_t kKeepVisible = 1;
constexpr std::size_t kOrdinary = 0;

// r = sqrt(1/2) * (a.y - a.z, -(a.x + a.w), a.w - a.x, -(a.y + a.z)).
Quat ExpectedRotation(const Quat& a) {
    // The squares of r add up to those of a, so a unit attitude gives a unit rotation. The
    // identity (0, 0, 0, 1) gives (0, -h, h, 0) with h about 0.7071.
    const float h = std::sqrt(0.5f);
    return Velmora::MakeQuat(h * (a.y - a.z), -h * (a.x + a.w), h * (a.w - a.x), -h * (a.y + a.z));
}

// Compares component by component, so q and -q count as different although they are the same
// rotation: the sign is tested too. For (0, -h, h, 0) and its negative the result is 2h, about
// 1.41.
float QuatDifference(const Quat& a, const Quat& b) {
    return std::max(
        {std::abs(a.x - b.x), std::abs(a.y - b.y), std::abs(a.z - b.z), std::abs(a.w - b.w)});
}

// The gyro screen on the scripted camera and gyroscope; scene time steps 0.1 s per frame.
// Processed frame k shows layout k (the last one repeating).
struct GyroScreen {
    // Needs at least one layout, because the first picture is read back from the list. An empty
    // layout within the list is fine and gives a picture without markers.
    void Frames(const std::vector<std::vector<PlacedMarker>>& layouts) {
        std::vector<cv::Mat> deliveries;
        for (const auto& layout : layouts) {
            deliveries.push_back(DrawMarkers(kFrame, TestDesigns(), layout));
        }
        // One picture is used up before the first Step after Open, so the first is doubled:
        // layouts A, B are delivered as A, A, B. The strings expected by the hiding tests count on
        // this shift.
        deliveries.insert(deliveries.begin(), deliveries.front());
        rig.camera.DefaultScript().picture = Velmora::PictureSequence(deliveries);
    }
    // Takes two engine frames, the switch to the screen and one of start-up, so that the next Step
    // handles layout 0.
    GyroSensorVelmoraSample& Open() {
        rig.Open(kScreen);
        rig.Step();
        return Sample();
    }
    GyroSensorVelmoraSample& Sample() const { return rig.Get<GyroSensorVelmoraSample>(); }
    Velmora::Camera& ARCamera() const { return *Sample().ARCamera; }
    // The sample's own object serves as the preview quad. This path uses the main camera and
    // Object uses the AR camera, but both end in pixels of the same screen, so QuadDistance can
    // compare them.
    ScreenQuad Marker(const VelmoraTest::Pose& pose) const {
        return MarkerOnScreen(pose, kFrame, Sample().object(), *Sample().mainCamera,
                              rig.engine->screen());
    }
    ScreenQuad Object(const SceneObject& object) const {
        return ObjectOnScreen(object, ARCamera(), rig.engine->screen());
    }
    bool Shown(std::size_t entry) const { return rig.Pool(entry)[0]->activeSelf(); }

    ScreenRig rig;
};

TEST(GyroSensorVelmoraSampleCamera, RotationFromTheAttitude) {
    const Quat attitudes[] = {
        Velmora::IdentityQuat(),
        glm::normalize(Velmora::MakeQuat(0.1f, 0.2f, 0.3f, 0.9f)),
        Velmora::AngleAxis(30.0f, Velmora::Vec3(0.0f, 1.0f, 0.0f)),
        Velmora::MakeQuat(0.5f, -0.5f, 0.5f, 0.5f),
        Velmora::AngleAxis(-70.0f, Velmora::Vec3(1.0f, 2.0f, -1.0f)),
    };
    GyroScreen gyro;
    auto& sample = gyro.Open();
    Velmora::Transform& camera = gyro.ARCamera().transform();
    const Velmora::Vec3 position(1.0f, 2.0f, 3.0f);
    camera.localPosition = position;
    for (const Quat& a : attitudes) {
        SCOPED_TRACE(testing::Message() << a.x << " " << a.y << " " << a.z << " " << a.w);
        gyro.rig.gyroscope.SetAttitude(a);
        sample.UpdateARCameraTransform();
        EXPECT_LT(QuatDifference(camera.WorldRotation(), ExpectedRotation(a)), 1e-6f);
        EXPECT_EQ(camera.localPosition, position) << "the position is not touched";
    }
    // Checked against literal numbers, without ExpectedRotation, so that a slip in that formula
    // cannot hide an equal slip in the screen.
    const float h = std::sqrt(0.5f);
    gyro.rig.gyroscope.SetAttitude(Velmora::IdentityQuat());
    sample.UpdateARCameraTransform();
    EXPECT_LT(QuatDifference(camera.WorldRotation(), Velmora::MakeQuat(0.0f, -h, h, 0.0f)), 1e-6f);
}

TEST(GyroSensorVelmoraSampleCamera, TurnsWithTheGyroscopeOnProcessedFramesOnly) {
    GyroScreen gyro;
    gyro.Frames({{{0, kLeft}, {2, kRight}}});
    // A different attitude in every engine frame.
    gyro.rig.gyroscope.attitudeAt = [](const Velmora::FrameTime& t) {
        // The angle grows by 7 with each engine frame, so a rotation taken one frame late misses
        // the 1e-6 bound.
        return Velmora::AngleAxis(static_cast<float>(t.frame) * 7.0f,
                                  Velmora::Vec3(0.3f, 1.0f, 0.2f));
    };
    gyro.Open();
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("processed frame " + std::to_string(k));
        gyro.rig.Step();
        EXPECT_LT(QuatDifference(gyro.ARCamera().transform().WorldRotation(),
                                 ExpectedRotation(gyro.rig.gyroscope.Attitude())),
                  1e-6f);
        // Placed with this frame's camera pose, so the objects stay on their markers.
        EXPECT_LT(QuadDistance(gyro.Object(*gyro.rig.Pool(0)[0]), gyro.Marker(kLeft)), kOnMarker);
        EXPECT_LT(QuadDistance(gyro.Object(*gyro.rig.Pool(2)[0]), gyro.Marker(kRight)), kOnMarker);
    }

    // Without new pictures the camera keeps its rotation while the device turns on.
    const Quat kept = gyro.ARCamera().transform().WorldRotation();
    gyro.rig.camera.DefaultScript().arrives = Velmora::ArriveNever();
    gyro.rig.Step(3);
    EXPECT_EQ(gyro.ARCamera().transform().WorldRotation(), kept);
    EXPECT_EQ(gyro.rig.Faults(), Strings{});
}

TEST(GyroSensorVelmoraSampleHiding, KeepVisibleObjectHidesHalfASecondAfterItsMarker) {
    struct Case {
        const char* name;
        std::string present;      // per processed frame (0.1 s apart): 1 = both markers seen
        std::string keepVisible;  // expected visibility of the keep-visible object
    };
    // A hide is due five frames after the first miss. Case one misses the marker in frame 3, so
    // the object is hidden from frame 8. In case two the marker is back in frame 6, before that,
    // and the hide is dropped. In case three the count restarts at the miss in frame 7 and ends in
    // frame 12. In case four the object first shows in frame 1, is missed in frame 2 and hidden
    // from frame 7.
    const Case cases[] = {
        {"lost for good", "111000000000", "111111110000"},
        {"lost and found 0.3 s later", "111000111111", "111111111111"},
        {"found again, then lost again", "11100010000000", "11111111111100"},
        {"seen in one frame only", "010000000", "011111100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GyroScreen gyro;
        std::vector<std::vector<PlacedMarker>> layouts;
        for (const char p : c.present) {
            layouts.push_back(p == '1' ? std::vector<PlacedMarker>{{0, kLeft}, {1, kRight}}
                                       : std::vector<PlacedMarker>{});
        }
        gyro.Frames(layouts);
        gyro.Open();
        ASSERT_TRUE(gyro.rig.Settings(kKeepVisible).shouldNotSetToInactivePerFrame);
        // The ordinary entry's instance carries the delay component as well, so its hiding at once
        // below is not due to a missing component.
        ASSERT_NE(gyro.rig.Pool(kOrdinary)[0]->GetComponent<VelmoraSample::DelayableSetActive>(),
                  nullptr);

        std::string keepVisible, ordinary;
        for (std::size_t k = 0; k < c.present.size(); ++k) {
            gyro.rig.Step();
            keepVisible += gyro.Shown(kKeepVisible) ? '1' : '0';
            ordinary += gyro.Shown(kOrdinary) ? '1' : '0';
        }
        EXPECT_EQ(keepVisible, c.keepVisible);
        EXPECT_EQ(ordinary, c.present) << "an ordinary entry hides at once, with or without delay";
        EXPECT_EQ(gyro.rig.Faults(), Strings{});
    }
}

TEST(GyroSensorVelmoraSampleHiding, PendingHideRunsOutWhileNoPictureComes) {
    GyroScreen gyro;
    gyro.Frames({{{0, kLeft}, {1, kRight}}, {}});
    gyro.Open();
    gyro.rig.Step(2);  // seen, then missed once: the hide is pending
    ASSERT_TRUE(gyro.Shown(kKeepVisible));
    ASSERT_FALSE(gyro.Shown(kOrdinary));

    gyro.rig.camera.DefaultScript().arrives = Velmora::ArriveNever();
    std::string keepVisible;
    // Counting steps from 0, the marker was missed in step 1 and the hide falls due in step 6. The
    // loop watches steps 2 to 7: four visible, two hidden.
    for (int k = 0; k < 6; ++k) {
        gyro.rig.Step();
        keepVisible += gyro.Shown(kKeepVisible) ? '1' : '0';
    }
    EXPECT_EQ(keepVisible, "111100") << "hidden 0.5 s after the first frame without the marker";
}

TEST(GyroSensorVelmoraSampleGyroscope, OnWhileTheScreenIsShown) {
    // Each way of leaving gets a fresh rig, so the enable and disable counts start from zero both
    // times.
    for (const bool byLabel : {true, false}) {
        SCOPED_TRACE(byLabel ? "Back button" : "OnBackButton");
        GyroScreen gyro;
        gyro.Frames({{{0, kLeft}}});
        auto& sample = gyro.Open();
        EXPECT_EQ(LabelsOf(gyro.rig.log->entries()), LiveStartUpLabels());
        EXPECT_TRUE(gyro.rig.gyroscope.enabled());
        EXPECT_EQ(gyro.rig.gyroscope.enableCount(), 1);
        EXPECT_EQ(gyro.rig.engine->ButtonLabels(),
                  (Strings{"Back", "Play", "Pause", "Stop", "Change Camera"}));
        gyro.rig.Step(3);
        EXPECT_TRUE(gyro.rig.gyroscope.enabled());

        const std::size_t mark = gyro.rig.LogMark();
        if (byLabel) {
            ASSERT_TRUE(gyro.rig.engine->PressButton("Back"));
        } else {
            sample.OnBackButton();
        }
        // Leaving takes effect in the next engine frame, so the scene name, gyroscope and camera
        // are checked only after this step.
        gyro.rig.Step();
        EXPECT_EQ(gyro.rig.engine->scene().name(), VelmoraSample::ScreenNames::VelmoraSample);
        EXPECT_FALSE(gyro.rig.gyroscope.enabled());
        EXPECT_EQ(gyro.rig.gyroscope.disableCount(), 1);
        EXPECT_EQ(gyro.rig.LogSince(mark), Strings{"OnWebCamToMatHelperDisposed"});
        EXPECT_TRUE(gyro.rig.camera.Openings().at(0).destroyed);
        EXPECT_EQ(gyro.rig.Faults(), Strings{});
    }
}

TEST(GyroSensorVelmoraSampleButtons, PauseFreezesCameraAndObjects) {
    GyroScreen gyro;
    // The second picture is empty, so handling a picture during the pause would hide the object.
    // After Play, one step handles it and the object does hide.
    gyro.Frames({{{0, kLeft}}, {}});
    gyro.rig.gyroscope.attitudeAt = [](const Velmora::FrameTime& t) {
        return Velmora::AngleAxis(static_cast<float>(t.frame) * 5.0f, Velmora::Vec3(0, 1, 0));
    };
    gyro.Open();
    gyro.rig.Step();
    const Quat rotation = gyro.ARCamera().transform().WorldRotation();
    ASSERT_TRUE(gyro.Shown(kOrdinary));

    ASSERT_TRUE(gyro.rig.engine->PressButton("Pause"));
    gyro.rig.Step(3);
    EXPECT_EQ(gyro.ARCamera().transform().WorldRotation(), rotation);
    EXPECT_TRUE(gyro.Shown(kOrdinary));

    ASSERT_TRUE(gyro.rig.engine->PressButton("Play"));
    gyro.rig.Step();
    EXPECT_NE(gyro.ARCamera().transform().WorldRotation(), rotation);
    EXPECT_FALSE(gyro.Shown(kOrdinary));
}

// The gyro scene wires the camera errors as the live-camera scene does: shown, and Play retries.
TEST(GyroSensorVelmoraSampleButtons, ACameraUnpluggedIsShownAndPlayRetries) {
    GyroScreen gyro;
    gyro.Frames({{{0, kLeft}}});
    auto& sample = gyro.Open();
    gyro.rig.Step();
    ASSERT_TRUE(gyro.Shown(kOrdinary));
    gyro.rig.camera.DefaultScript().failure = "stopped delivering frames";
    gyro.rig.Step();
    ASSERT_NE(sample.statusPanel, nullptr);
    EXPECT_TRUE(sample.statusPanel->object().activeInHierarchy());
    EXPECT_EQ(sample.statusPanel->title, "Camera lost: reconnect it and press Play");

    // The script keeps its failure text until it is cleared, so this comes before Play. The retry
    // is given two frames, where resuming after Pause takes one.
    gyro.rig.camera.DefaultScript().failure.clear();
    ASSERT_TRUE(gyro.rig.engine->PressButton("Play"));
    gyro.rig.Step(2);
    EXPECT_FALSE(sample.statusPanel->object().activeInHierarchy());
    EXPECT_TRUE(gyro.Shown(kOrdinary));
    EXPECT_EQ(gyro.rig.Faults(), std::vector<std::string>{});
}

TEST(GyroSensorVelmoraSampleBadScene, WithoutAnARCameraTheScreenReportsItAndStaysIdle) {
    GyroScreen gyro;
    gyro.rig.Adjust(kScreen, [](Velmora::Scene& scene) {
        scene.FindComponents<GyroSensorVelmoraSample>().at(0)->ARCamera = nullptr;
    });
    gyro.Frames({{{0, kLeft}}});
    auto& sample = gyro.Open();
    // Three frames are run, so the check for exactly one fault also shows that the error is not
    // logged again in each frame.
    gyro.rig.Step(3);
    const Strings faults = gyro.rig.Faults();
    ASSERT_EQ(faults.size(), 1u) << testing::PrintToString(faults);
    EXPECT_NE(faults[0].find("ARCamera is not set"), std::string::npos) << faults[0];
    EXPECT_EQ(gyro.rig.ActiveObjects(), Strings{});
    EXPECT_THROW(sample.UpdateARCameraTransform(), std::logic_error);
}

TEST(GyroSensorVelmoraSampleDevice, ObjectsStandAtTheMarkersWhileTheDeviceTurns) {
    // Pictures one scene unit wide (no quiet zone): a marker side is then one scene unit, and the
    // objects land where the pictures hang in the room.
    std::vector<cv::Mat> pictures;
    for (const auto& design : TestDesigns()) {
        pictures.push_back(OpenCVVelmora::drawMarkerImageRGBA(design, 16, 0));
    }
    // Camera and gyroscope share this device, so a turn changes picture and attitude together.
    // Both are declared before the rig and so outlive it, as the rig takes plain pointers to them.
    auto device = std::make_shared<Velmora::VirtualDevice>();
    Velmora::SimulatedGyroscope simulated(device);
    Velmora::SyntheticCamera synthetic(Velmora::HangInRow(pictures, 1.0f, 5.0f, 0.5f), device);
    ScreenRig rig({}, &synthetic, &simulated);
    rig.Open(kScreen);
    rig.Step();
    const auto& sample = rig.Get<GyroSensorVelmoraSample>();

    // Scene units, 3 % of the distance: the pose from whole-pixel corners of a 128-pixel marker.
    // Placing with the previous frame's camera rotation puts them over 0.3 off with these turns.
    constexpr float kNearHungPicture = 0.15f;
    struct Turn {
        float yaw, pitch, roll;
    };
    const Turn turns[] = {{3, 0, 0},   {3, 0, 0},   {0, 2, 0},  {0, 0, 8},  {-4, -2, 0},
                          {-4, 0, -8}, {-3, 1, 15}, {2, -1, 0}, {0, 0, -15}};
    for (const Turn& t : turns) {
        device->Turn(t.yaw, t.pitch, t.roll);
        rig.Step();
        SCOPED_TRACE(testing::Message() << "frame " << rig.engine->frameCount());
        EXPECT_LT(QuatDifference(sample.ARCamera->transform().WorldRotation(),
                                 ExpectedRotation(device->attitude())),
                  1e-5f);
        const Velmora::SyntheticView view = synthetic.View(rig.engine->frameCount(), 640, 480);
        int checked = 0;
        for (std::size_t i = 0; i < view.markers.size(); ++i) {
            bool inside = true;
            // One corner within 8 pixels of the border rules the marker out: the limits are 640 -
            // 8 = 632 and 480 - 8 = 472. A corner at x = 5 is enough to skip it.
            for (const cv::Point2f& p : view.markers[i].frameCorners) {
                inside = inside && p.x > 8 && p.y > 8 && p.x < 632 && p.y < 472;
            }
            if (!inside) continue;
            // Index i fits both lists, since the hung pictures and the scene's entries are made
            // from TestDesigns() in the same order.
            const SceneObject& object = *rig.Pool(i)[0];
            ASSERT_TRUE(object.activeSelf()) << "design " << i;
            EXPECT_TRUE(VelmoraTest::Near(object.transform().WorldPosition(),
                                          synthetic.markers()[i].center, kNearHungPicture))
                << "design " << i;
            ++checked;
        }
        // Keeps the test from passing with nothing compared: at least two of the three markers
        // must lie inside the picture after each turn.
        EXPECT_GE(checked, 2);
    }
    EXPECT_EQ(rig.Faults(), Strings{});
}

}  // namespace
