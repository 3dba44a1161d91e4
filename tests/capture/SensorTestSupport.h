#pragma once
// Small helpers shared by the gyroscope and virtual-device tests.
#include <gtest/gtest.h>

#include "platform/Math.h"

namespace Velmora::testing {

// Equal as rotations (q and -q are the same rotation).
inline ::testing::AssertionResult SameRotation(const Quat& a, const Quat& b,
                                               float tolerance = 1e-5f) {
    const float dot = std::abs(glm::dot(glm::normalize(a), glm::normalize(b)));
    if (dot > 1.0f - tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x << ", "
           << b.y << ", " << b.z << ", " << b.w << ")";
}

inline ::testing::AssertionResult Near(const Vec3& a, const Vec3& b, float tolerance = 1e-4f) {
    if (glm::length(a - b) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs ("
                                         << b.x << ", " << b.y << ", " << b.z << ")";
}

inline Quat Degrees(float degrees, const Vec3& axis) {
    return glm::angleAxis(glm::radians(degrees), glm::normalize(axis));
}

// Where the camera looks (local +z), its screen-up (local +y) and its right (local +x).
inline Vec3 Forward(const Quat& r) { return r * Vec3(0, 0, 1); }
inline Vec3 Up(const Quat& r) { return r * Vec3(0, 1, 0); }
inline Vec3 Right(const Quat& r) { return r * Vec3(1, 0, 0); }

}  // namespace Velmora::testing
