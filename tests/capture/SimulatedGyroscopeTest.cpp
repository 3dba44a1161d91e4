/*
 * These tests cover a gyroscope steered by keys and mouse. HandleInput notes what is held or
 * dragged, and BeginFrame turns a VirtualDevice by it, whether or not the gyroscope is enabled;
 * enabling just decides if Attitude reports the result. The device can be shared with a
 * SyntheticCamera, so that picture and attitude turn together. The last test sends the input
 * through the Engine, where the order of input and frames shifts the turn by a frame.
 */
#include "platform/sensors/SimulatedGyroscope.h"

#include <gtest/gtest.h>

#include "MathExpect.h"
#include "SensorTestSupport.h"
#include "platform/Engine.h"
#include "platform/capture/SyntheticCamera.h"

namespace Velmora {
namespace {

using testing::Degrees;
using testing::Forward;
using VelmoraTest::Near;
using VelmoraTest::SameRotation;

// At the default step 30 frames make one second. Frame numbers start again at 0 with each call.
void Step(SimulatedGyroscope& gyro, int frames, double dt = 1.0 / 30.0) {
    for (int i = 0; i < frames; ++i) gyro.BeginFrame({i, i * dt, dt});
}

TEST(SimulatedGyroscopeTest, HeldKeysTurnTheSharedDeviceAtTheirRate) {
    struct Case {
        Key key;
        Quat expected;  // camera rotation after holding the key 1 s at 90 deg/s
    };
    const Case cases[] = {
        {Key::Right, Degrees(90, {0, 1, 0})}, {Key::A, Degrees(-90, {0, 1, 0})},
        {Key::W, Degrees(-90, {1, 0, 0})},    {Key::Down, Degrees(90, {1, 0, 0})},
        {Key::E, Degrees(-90, {0, 0, 1})},    {Key::Q, Degrees(90, {0, 0, 1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key));
        // A fresh device for each key keeps the turns from adding up across cases.
        auto device = std::make_shared<VirtualDevice>();
        SimulatedGyroscope gyro(device);
        gyro.degreesPerSecond = 90.0f;
        gyro.HandleInput(KeyEvent{c.key, true});
        // Thirty frames at 90 degrees per second turn 3 degrees each, 90 in all.
        Step(gyro, 30);
        gyro.HandleInput(KeyEvent{c.key, false});
        Step(gyro, 10);  // released: no more turning
        EXPECT_TRUE(SameRotation(device->CameraRotation(), c.expected, 1e-4f));
    }
}

TEST(SimulatedGyroscopeTest, ReportsTheDeviceAttitudeOnlyWhileEnabled) {
    SimulatedGyroscope gyro;
    gyro.HandleInput(KeyEvent{Key::Left, true});
    Step(gyro, 5);  // the device turns even while the gyroscope is off
    EXPECT_TRUE(SameRotation(gyro.Attitude(), IdentityQuat()));
    // The device starts upright, so any difference from that attitude shows that the key has
    // turned it.
    EXPECT_FALSE(SameRotation(gyro.device()->attitude(), UprightAttitude()));
    gyro.SetEnabled(true);
    EXPECT_TRUE(SameRotation(gyro.Attitude(), gyro.device()->attitude()));
}

TEST(SimulatedGyroscopeTest, MouseDragsTurnTheViewOnlyWithTheButtonDown) {
    SimulatedGyroscope gyro;
    gyro.degreesPerPixel = 0.5f;
    gyro.HandleInput(MouseMoveEvent{0, 0, 100, 0, false, false});  // hover: ignored
    gyro.HandleInput(MouseMoveEvent{0, 0, 60, 0, true, false});
    gyro.HandleInput(MouseMoveEvent{0, 0, 120, 0, true, false});
    // The two drags add up to 180 pixels, which at half a degree per pixel is 90 degrees. Counting
    // the hover as well would give 140.
    Step(gyro, 1);
    EXPECT_TRUE(Near(Forward(gyro.device()->CameraRotation()), {1, 0, 0}, 1e-4f));  // 90 deg right
    Step(gyro, 3);  // the drag is used once
    EXPECT_TRUE(Near(Forward(gyro.device()->CameraRotation()), {1, 0, 0}, 1e-4f));
}

TEST(SimulatedGyroscopeTest, KeysPostedToTheEngineTurnTheAttitudeAndThePicture) {
    auto device = std::make_shared<VirtualDevice>();
    SimulatedGyroscope gyro(device);
    gyro.degreesPerSecond = 45.0f;
    gyro.SetEnabled(true);
    cv::Mat picture(8, 8, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    SyntheticCamera camera({{picture, {0, 0, 1}, IdentityQuat(), 0.2f}}, device);
    Engine engine(std::make_unique<SteppedClock>(1.0 / 30.0), {&camera, &gyro, nullptr});
    ConnectToInput(engine, gyro);

    engine.PostInput(KeyEvent{Key::Right, true});
    engine.Step();  // frame 0: the press arrives after the devices began the frame
    for (int i = 0; i < 30; ++i) engine.Step();  // one second of held key
    engine.PostInput(KeyEvent{Key::Right, false});
    engine.Step();  // frame 31 still turns; the release is read after it began
    for (int i = 0; i < 5; ++i) engine.Step();

    // The key acts in frames 1 to 31, which is 31 frames of 1.5 degrees or 46.5 degrees, not the
    // 45 of a full second.
    const Quat expected = Degrees(45.0f * 31.0f / 30.0f, {0, 1, 0});
    EXPECT_TRUE(SameRotation(CameraRotationFromAttitude(gyro.Attitude()), expected, 1e-4f));
    const SyntheticView view = camera.View(engine.frameCount(), 320, 240);
    EXPECT_TRUE(SameRotation(view.pose.rotation, expected, 1e-4f));
    // The middle of the view is at x = 160, so the picture's top-left corner must lie more than
    // 100 pixels to the left of it.
    EXPECT_LT(view.markers[0].frameCorners[0].x, 160.0f - 100.0f) << "the picture moved left";
}

}  // namespace
}  // namespace Velmora
