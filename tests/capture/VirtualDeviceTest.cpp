#include "platform/sensors/VirtualDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "MathExpect.h"
#include "SensorTestSupport.h"
#include "platform/sensors/IntegratingGyroscope.h"

namespace Velmora {
namespace {

using testing::Forward;
using testing::Right;
using testing::Up;
using VelmoraTest::Near;
using VelmoraTest::SameRotation;

TEST(VirtualDeviceTest, CameraRotationFollowsTheGyroscopeFormula) {
    const float h = std::sqrt(0.5f);
    // A device lying flat: the AR camera looks down.
    EXPECT_TRUE(SameRotation(CameraRotationFromAttitude(IdentityQuat()), MakeQuat(0, -h, h, 0)));
    EXPECT_TRUE(Near(Forward(CameraRotationFromAttitude(IdentityQuat())), {0, -1, 0}, 1e-4f));
    // The written-out form, for an arbitrary attitude.
    const Quat a = glm::normalize(MakeQuat(0.1f, -0.4f, 0.3f, 0.8f));
    const Quat r = CameraRotationFromAttitude(a);
    EXPECT_TRUE(SameRotation(
        r, MakeQuat(h * (a.y - a.z), -h * (a.x + a.w), h * (a.w - a.x), -h * (a.y + a.z))));
    EXPECT_TRUE(SameRotation(AttitudeFromCameraRotation(r), a));
    EXPECT_TRUE(SameRotation(CameraRotationFromAttitude(UprightAttitude()), IdentityQuat()));
}

TEST(VirtualDeviceTest, TurnsMoveTheViewTheWayTheyAreNamed) {
    struct Case {
        const char* name;
        float yaw, pitch, roll;
        Vec3 forward, up, right;
    };
    const Case cases[] = {
        {"yaw right", 90, 0, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {"yaw left", -90, 0, 0, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"pitch up", 0, 90, 0, {0, 1, 0}, {0, 0, -1}, {1, 0, 0}},
        {"roll clockwise", 0, 0, 90, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualDevice device;
        device.Turn(c.yaw, c.pitch, c.roll);
        const Quat r = device.CameraRotation();
        EXPECT_TRUE(Near(Forward(r), c.forward, 1e-4f));
        EXPECT_TRUE(Near(Up(r), c.up, 1e-4f));
        EXPECT_TRUE(Near(Right(r), c.right, 1e-4f));
    }
    // Yaw stays about the world's up axis after a pitch: the horizon does not tilt.
    VirtualDevice device;
    device.Turn(0, 30, 0);
    device.Turn(90, 0, 0);
    EXPECT_NEAR(Right(device.CameraRotation()).y, 0.0f, 1e-5f);
}

TEST(VirtualDeviceTest, PhysicalRatesTurnTheViewLikeARealPhone) {
    // Held upright, a phone turned about its long axis (device +y, right-handed) swings its back
    // camera to the left; tilting its top towards the user (device +x) makes the camera look up.
    struct Case {
        const char* name;
        Vec3 rates;
        Vec3 forward;
    };
    const Case cases[] = {
        {"about device +y", {0, 1.5707963f, 0}, {-1, 0, 0}},
        {"about device +x", {1.5707963f, 0, 0}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Quat a = IntegrateRates(UprightAttitude(), c.rates, 1.0);
        EXPECT_TRUE(Near(Forward(CameraRotationFromAttitude(a)), c.forward, 1e-4f));
    }
}

TEST(VirtualDeviceTest, RejectsDegenerateRotations) {
    VirtualDevice device;
    EXPECT_THROW(device.SetAttitude(MakeQuat(0, 0, 0, 0)), std::invalid_argument);
    EXPECT_THROW(device.SetCameraRotation(MakeQuat(0, 0, 0, 0)), std::invalid_argument);
    device.SetAttitude(MakeQuat(0, 0, 0, 2));
    EXPECT_TRUE(SameRotation(device.attitude(), IdentityQuat()));
    EXPECT_NEAR(glm::length(device.attitude()), 1.0f, 1e-6f);
}

}  // namespace
}  // namespace Velmora
