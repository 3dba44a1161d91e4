#pragma once
// Scene math on GLM, with the scene's conventions:
// - 4x4 single-precision matrices acting on column vectors: p' = M * p, translation in column 3,
//   A * B applies B first. Element m_rc is row r, column c; GLM stores columns, so m_rc is m[c][r]
//   (use At()).
// - Unit quaternions (x, y, z, w); the product is the Hamilton product (b first, then a for a * b).
//   Note glm::quat's constructor takes (w, x, y, z); use MakeQuat(x, y, z, w) to avoid mistakes.
// - The scene is left-handed with y up; a camera looks along its local +z, local +y is screen-up.
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include <string>

namespace Velmora {

using Vec2 = glm::vec2;
using Vec3 = glm::vec3;
using Vec4 = glm::vec4;
using Quat = glm::quat;
using Mat4 = glm::mat4;

// Element of row r, column c.
inline float& At(Mat4& m, int r, int c) { return m[c][r]; }
inline float At(const Mat4& m, int r, int c) { return m[c][r]; }

inline Quat MakeQuat(float x, float y, float z, float w) { return Quat(w, x, y, z); }
inline Quat IdentityQuat() { return Quat(1.0f, 0.0f, 0.0f, 0.0f); }

// translation(t) * rotation(q) * scale(s).
Mat4 TRS(const Vec3& t, const Quat& q, const Vec3& s);

// Rotation by `degrees` about `axis` (normalised here): (axis * sin(a/2), cos(a/2)).
Quat AngleAxis(float degrees, const Vec3& axis);

// The rotation whose local +z points along `forward` and whose local +y is as close to `up`
// as possible (z = normalise(forward), x = normalise(up x z), y = z x x). Degenerate input
// (zero forward, or up parallel to forward) gives the identity.
Quat LookRotation(const Vec3& forward, const Vec3& up);

// The unit quaternion of the rotation matrix whose columns are x, y, z.
Quat QuatFromAxes(const Vec3& x, const Vec3& y, const Vec3& z);

// Full 4x4 inverse.
Mat4 Inverse(const Mat4& m);

// Four lines, one per row, each four values with five decimals separated by tabs and ended by '\n'.
std::string FormatMatrix(const Mat4& m);

}  // namespace Velmora
