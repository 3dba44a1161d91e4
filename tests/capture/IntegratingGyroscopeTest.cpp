/*
 * These tests cover turning angular rates into an attitude, first through the free function
 * IntegrateRates and then through IntegratingGyroscope, which applies its held rates at BeginFrame
 * and extra readings through AddSample. Expected rotations are built from an angle and an axis and
 * compared with SameRotation. Enabling loads the initial attitude, so the tests depend on the
 * order of SetEnabled and BeginFrame.
 */
#include "platform/sensors/IntegratingGyroscope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "MathExpect.h"
#include "SensorTestSupport.h"
#include "platform/sensors/VirtualDevice.h"

namespace Velmora {
namespace {

using testing::Degrees;
using VelmoraTest::SameRotation;

constexpr float kQuarterTurnPerSecond = 1.5707963f;  // rad/s

TEST(IntegratingGyroscopeTest, ConstantRatesGiveTheSameTurnInAnyNumberOfSteps) {
    struct Case {
        Vec3 rates;
        Quat expected;  // after one second from the identity
    };
    // The last case divides by the square root of two because (1, 1, 0) has that length; the speed
    // about the diagonal is then still a quarter turn per second.
    const Case cases[] = {
        {{0, 0, kQuarterTurnPerSecond}, Degrees(90, {0, 0, 1})},
        {{-kQuarterTurnPerSecond, 0, 0}, Degrees(-90, {1, 0, 0})},
        {{0, 2 * kQuarterTurnPerSecond, 0}, Degrees(180, {0, 1, 0})},
        {Vec3(1, 1, 0) * (kQuarterTurnPerSecond / std::sqrt(2.0f)), Degrees(90, {1, 1, 0})},
    };
    for (const auto& c : cases) {
        // The steps share out one second, so a single 90 degree step must match a thousand steps
        // of 0.09 degrees. An update that is exact just for small angles would fail with one step.
        for (int steps : {1, 7, 1000}) {
            SCOPED_TRACE(steps);
            Quat q = IdentityQuat();
            for (int i = 0; i < steps; ++i) q = IntegrateRates(q, c.rates, 1.0 / steps);
            EXPECT_TRUE(SameRotation(q, c.expected));
            EXPECT_NEAR(glm::length(q), 1.0f, 1e-5f);
        }
    }
}

TEST(IntegratingGyroscopeTest, RatesAreAboutTheDeviceAxesNotTheReference) {
    // Tilt a quarter turn about x, then turn about the device's own z: the result is the tilt
    // followed by a turn about the device axis, attitude * step.
    const Quat tilted = Degrees(90, {1, 0, 0});
    const Quat q = IntegrateRates(tilted, {0, 0, kQuarterTurnPerSecond}, 1.0);
    EXPECT_TRUE(SameRotation(q, tilted * Degrees(90, {0, 0, 1})));
    // Turns about different axes do not commute, so this catches a product taken in the wrong
    // order.
    EXPECT_FALSE(SameRotation(q, Degrees(90, {0, 0, 1}) * tilted));
}

TEST(IntegratingGyroscopeTest, IntegratesHeldRatesPerFrameOnlyWhileEnabled) {
    IntegratingGyroscope gyro;
    gyro.SetRates({0, 0, kQuarterTurnPerSecond});
    gyro.BeginFrame({0, 0.0, 0.5});  // disabled: nothing happens
    gyro.SetEnabled(true);
    EXPECT_TRUE(SameRotation(gyro.Attitude(), IdentityQuat()));
    // Thirty frames of 1/30 s make 90 degrees, and the one-second sample below adds 90 more. Had
    // the half-second frame before enabling counted, the first sum would be 135.
    for (int frame = 1; frame <= 30; ++frame) gyro.BeginFrame({frame, frame / 30.0, 1.0 / 30.0});
    EXPECT_TRUE(SameRotation(gyro.Attitude(), Degrees(90, {0, 0, 1})));
    gyro.AddSample({0, 0, kQuarterTurnPerSecond}, 1.0);
    EXPECT_TRUE(SameRotation(gyro.Attitude(), Degrees(180, {0, 0, 1})));

    gyro.SetEnabled(false);
    EXPECT_TRUE(SameRotation(gyro.Attitude(), IdentityQuat()));
    gyro.initialAttitude = UprightAttitude();
    gyro.SetEnabled(true);  // starts again from the initial attitude
    EXPECT_TRUE(SameRotation(gyro.Attitude(), UprightAttitude()));
}

TEST(IntegratingGyroscopeTest, RejectsNonFiniteInput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(IntegrateRates(IdentityQuat(), {nan, 0, 0}, 0.1), std::invalid_argument);
    EXPECT_THROW(IntegrateRates(IdentityQuat(), {0, 0, 1}, -0.1), std::invalid_argument);
    IntegratingGyroscope gyro;
    EXPECT_THROW(gyro.SetRates({0, nan, 0}), std::invalid_argument);
    // Assigning the field checks nothing; the zero quaternion, which cannot be normalised, is
    // refused on enabling.
    gyro.initialAttitude = MakeQuat(0, 0, 0, 0);
    EXPECT_THROW(gyro.SetEnabled(true), std::invalid_argument);
}

}  // namespace
}  // namespace Velmora
