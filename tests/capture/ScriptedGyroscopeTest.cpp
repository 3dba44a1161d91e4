#include "platform/sensors/ScriptedGyroscope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace Velmora {
namespace {

void ExpectQuatNear(const Quat& a, const Quat& b) {
    EXPECT_NEAR(a.x, b.x, 1e-6f);
    EXPECT_NEAR(a.y, b.y, 1e-6f);
    EXPECT_NEAR(a.z, b.z, 1e-6f);
    EXPECT_NEAR(a.w, b.w, 1e-6f);
}

TEST(ScriptedGyroscopeTest, ReportsTheScriptedAttitudeOnlyWhileEnabled) {
    ScriptedGyroscope gyro;
    gyro.SetAttitude(MakeQuat(0.0f, 0.0f, 2.0f, 2.0f));  // normalised to 45 degrees about z
    const Quat expected = MakeQuat(0.0f, 0.0f, std::sqrt(0.5f), std::sqrt(0.5f));
    ExpectQuatNear(gyro.Attitude(), IdentityQuat());
    gyro.SetEnabled(true);
    ExpectQuatNear(gyro.Attitude(), expected);
    gyro.SetEnabled(false);
    ExpectQuatNear(gyro.Attitude(), IdentityQuat());
    ExpectQuatNear(gyro.scriptedAttitude(), expected);
    EXPECT_EQ(gyro.enableCount(), 1);
    EXPECT_EQ(gyro.disableCount(), 1);
    EXPECT_THROW(gyro.SetAttitude(MakeQuat(0, 0, 0, 0)), std::invalid_argument);
}

TEST(ScriptedGyroscopeTest, FollowsAPerFrameScript) {
    ScriptedGyroscope gyro;
    gyro.SetEnabled(true);
    gyro.attitudeAt = [](const FrameTime& t) {
        return glm::angleAxis(glm::radians(static_cast<float>(t.frame) * 10.0f), Vec3(0, 1, 0));
    };
    gyro.BeginFrame({3, 0.1, 1 / 30.0});
    ExpectQuatNear(gyro.Attitude(), glm::angleAxis(glm::radians(30.0f), Vec3(0, 1, 0)));
}

}  // namespace
}  // namespace Velmora
