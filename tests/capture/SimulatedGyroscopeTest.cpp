#include "platform/sensors/SimulatedGyroscope.h"

#include <gtest/gtest.h>

#include "SensorTestSupport.h"

namespace Velmora {
namespace {

using testing::Degrees;
using testing::Forward;
using testing::Near;
using testing::SameRotation;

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
        auto device = std::make_shared<VirtualDevice>();
        SimulatedGyroscope gyro(device);
        gyro.degreesPerSecond = 90.0f;
        gyro.HandleInput(KeyEvent{c.key, true});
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
    Step(gyro, 1);
    EXPECT_TRUE(Near(Forward(gyro.device()->CameraRotation()), {1, 0, 0}));  // 90 deg right
    Step(gyro, 3);  // the drag is used once
    EXPECT_TRUE(Near(Forward(gyro.device()->CameraRotation()), {1, 0, 0}));
}

}  // namespace
}  // namespace Velmora
