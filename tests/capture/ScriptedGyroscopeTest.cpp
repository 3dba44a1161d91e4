/*
 * These tests cover a gyroscope that reports an attitude set directly or computed by a function at
 * BeginFrame. While disabled it reports the identity but keeps the scripted value, so a script may
 * be set before enabling.
 */
#include "platform/sensors/ScriptedGyroscope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "MathExpect.h"

namespace Velmora {
namespace {

using VelmoraTest::Near;

TEST(ScriptedGyroscopeTest, ReportsTheScriptedAttitudeOnlyWhileEnabled) {
    ScriptedGyroscope gyro;
    gyro.SetAttitude(MakeQuat(0.0f, 0.0f, 2.0f, 2.0f));  // normalised to 45 degrees about z
    const Quat expected = MakeQuat(0.0f, 0.0f, std::sqrt(0.5f), std::sqrt(0.5f));
    EXPECT_TRUE(Near(gyro.Attitude(), IdentityQuat(), 1e-6f));
    gyro.SetEnabled(true);
    EXPECT_TRUE(Near(gyro.Attitude(), expected, 1e-6f));
    gyro.SetEnabled(false);
    EXPECT_TRUE(Near(gyro.Attitude(), IdentityQuat(), 1e-6f));
    EXPECT_TRUE(Near(gyro.scriptedAttitude(), expected, 1e-6f));
    EXPECT_EQ(gyro.enableCount(), 1);
    EXPECT_EQ(gyro.disableCount(), 1);
    // A quaternion of length zero has no direction to normalise, so it is refused.
    EXPECT_THROW(gyro.SetAttitude(MakeQuat(0, 0, 0, 0)), std::invalid_argument);
}

TEST(ScriptedGyroscopeTest, FollowsAPerFrameScript) {
    ScriptedGyroscope gyro;
    gyro.SetEnabled(true);
    gyro.attitudeAt = [](const FrameTime& t) {
        return glm::angleAxis(glm::radians(static_cast<float>(t.frame) * 10.0f), Vec3(0, 1, 0));
    };
    // The script turns 10 degrees per frame number, so frame 3 gives 30 degrees; the time fields
    // play no part.
    gyro.BeginFrame({3, 0.1, 1 / 30.0});
    EXPECT_TRUE(Near(gyro.Attitude(), glm::angleAxis(glm::radians(30.0f), Vec3(0, 1, 0)), 1e-6f));
}

}  // namespace
}  // namespace Velmora
