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

/// Both are unit quaternions (length within `tolerance` of 1) of one rotation: q and -q alike.
::testing::AssertionResult SameRotation(const Velmora::Quat& actual, const Velmora::Quat& expected,
                                        float tolerance = kMathTolerance);

}  // namespace VelmoraTest
