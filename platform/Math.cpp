/*
 * Builds transforms and rotations on GLM and formats matrices as text. Directions are normalised
 * before use, and input that cannot give a direction yields the identity instead of a division by
 * zero.
 */
#include "platform/Math.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include <glm/gtc/matrix_transform.hpp>

namespace Velmora {

Mat4 TRS(const Vec3& t, const Quat& q, const Vec3& s) {
    Mat4 m = glm::mat4_cast(q);
    // Scaling columns applies the scale before the rotation: s.x = 2 doubles column 0, the image
    // of local x.
    m[0] *= s.x;
    m[1] *= s.y;
    m[2] *= s.z;
    m[3] = Vec4(t, 1.0f);
    return m;
}

Quat AngleAxis(float degrees, const Vec3& axis) {
    const float length = glm::length(axis);
    // The negated comparison also catches a NaN length.
    if (!(length > 0.0f)) return IdentityQuat();
    return glm::angleAxis(glm::radians(degrees), axis / length);
}

Quat LookRotation(const Vec3& forward, const Vec3& up) {
    const float forwardLength = glm::length(forward);
    if (!(forwardLength > 0.0f)) return IdentityQuat();
    const Vec3 z = forward / forwardLength;
    const Vec3 upCrossZ = glm::cross(up, z);
    const float crossLength = glm::length(upCrossZ);
    // up is not normalised, so a very short up ends here just as a parallel one does.
    if (!(crossLength > 1e-7f)) return IdentityQuat();
    const Vec3 x = upCrossZ / crossLength;
    const Vec3 y = glm::cross(z, x);
    return QuatFromAxes(x, y, z);
}

Quat QuatFromAxes(const Vec3& x, const Vec3& y, const Vec3& z) {
    return glm::normalize(glm::quat_cast(glm::mat3(x, y, z)));
}

Mat4 Inverse(const Mat4& m) { return glm::inverse(m); }

std::string FormatMatrix(const Mat4& m) {
    std::string out;
    char buffer[64];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            std::snprintf(buffer, sizeof buffer, "%.5f", static_cast<double>(At(m, r, c)));
            // Zero is zero, whatever the sign of the value it was rounded from.
            out += std::string_view(buffer) == "-0.00000" ? "0.00000" : buffer;
            out += c < 3 ? '\t' : '\n';
        }
    }
    return out;
}

}  // namespace Velmora
