#pragma once
// Expectations on vectors and rotations shared by the engine-core tests.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/Math.h"

namespace Velmora {

inline constexpr float kMathEps = 1e-5f;

inline void ExpectNear(const Vec3& actual, const Vec3& expected, float eps = kMathEps) {
    EXPECT_NEAR(actual.x, expected.x, eps);
    EXPECT_NEAR(actual.y, expected.y, eps);
    EXPECT_NEAR(actual.z, expected.z, eps);
}

// q and -q are the same rotation.
inline void ExpectSameRotation(const Quat& actual, const Quat& expected, float eps = kMathEps) {
    EXPECT_NEAR(std::abs(glm::dot(actual, expected)), 1.0f, eps)
        << "actual (" << actual.x << ", " << actual.y << ", " << actual.z << ", " << actual.w
        << ")";
}

}  // namespace Velmora
