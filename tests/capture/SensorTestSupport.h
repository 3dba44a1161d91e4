#pragma once
// Small helpers shared by the gyroscope and virtual-device tests.
#include "platform/Math.h"

namespace Velmora::testing {

inline Quat Degrees(float degrees, const Vec3& axis) {
    return glm::angleAxis(glm::radians(degrees), glm::normalize(axis));
}

// Where the camera looks (local +z), its screen-up (local +y) and its right (local +x).
inline Vec3 Forward(const Quat& r) { return r * Vec3(0, 0, 1); }
inline Vec3 Up(const Quat& r) { return r * Vec3(0, 1, 0); }
inline Vec3 Right(const Quat& r) { return r * Vec3(1, 0, 0); }

}  // namespace Velmora::testing
