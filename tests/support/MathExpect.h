#pragma once

// Expectations on the engine's vectors and rotations, for EXPECT_TRUE / ASSERT_TRUE: a failure
// prints both values, and the test's own line is the one reported.

#include <gtest/gtest.h>

#include "platform/Math.h"

namespace VelmoraTest {

/// Default tolerance: a few float roundings of values near 1.
inline constexpr float kMathTolerance = 1e-5f;

/// `actual` lies within `tolerance` (Euclidean distance) of `expected`.
::testing::AssertionResult Near(const Velmora::Vec3& actual, const Velmora::Vec3& expected,
                                float tolerance = kMathTolerance);

/// The four components lie within `tolerance` (Euclidean distance) of `expected`'s: q and -q
/// differ here, use SameRotation where either may come.
::testing::AssertionResult Near(const Velmora::Quat& actual, const Velmora::Quat& expected,
                                float tolerance = kMathTolerance);

/// The 4 x 4 matrix with a, b, c, 1 on its diagonal: a scale or sign flip written out, to hold
/// the engine's matrices against.
inline Velmora::Mat4 Diagonal(float a, float b, float c) {
    Velmora::Mat4 m(1.0f);
    Velmora::At(m, 0, 0) = a;
    Velmora::At(m, 1, 1) = b;
    Velmora::At(m, 2, 2) = c;
    return m;
}

/// Both are unit quaternions (length within `tolerance` of 1) of one rotation: q and -q alike.
::testing::AssertionResult SameRotation(const Velmora::Quat& actual, const Velmora::Quat& expected,
                                        float tolerance = kMathTolerance);

}  // namespace VelmoraTest
