#include "platform/sdl/SdlGyroscope.h"

#include <gtest/gtest.h>

namespace Velmora {
namespace {

// No game controller is attached on build machines: the gyroscope must still switch on and off
// and report a steady attitude, looking for a controller now and then without failing.
TEST(SdlGyroscopeTest, WithoutAControllerStaysAtItsInitialAttitude) {
    SdlGyroscope gyroscope;
    gyroscope.initialAttitude = AngleAxis(30.0f, Vec3(0, 1, 0));
    ASSERT_FALSE(gyroscope.enabled());
    gyroscope.SetEnabled(true);
    for (int frame = 0; frame < 90; ++frame) {
        gyroscope.BeginFrame(FrameTime{frame, frame / 30.0, frame == 0 ? 0.0 : 1.0 / 30.0});
    }
    EXPECT_TRUE(gyroscope.enabled());
    if (gyroscope.hasController())
        GTEST_SKIP() << "a controller is attached: " << gyroscope.controllerName();
    const Quat attitude = gyroscope.Attitude();
    EXPECT_NEAR(glm::dot(attitude, gyroscope.initialAttitude), 1.0f, 1e-6f);

    gyroscope.SetEnabled(false);
    EXPECT_EQ(gyroscope.Attitude(), IdentityQuat());
}

}  // namespace
}  // namespace Velmora
