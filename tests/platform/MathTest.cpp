/*
 * Checks the math layer against hand-worked numbers: rotations built from angles, axes or
 * directions, quaternion layout and product order, TRS matrices with their inverse, and the text
 * form of a matrix. Each test builds its own inputs, so the tests can run in any order. Rotations
 * are judged by where they send a vector or by comparison up to sign, and matrices are read entry
 * by entry as row, column.
 */
#include "platform/Math.h"

#include <gtest/gtest.h>

#include <cmath>

#include "MathExpect.h"
namespace Velmora {
namespace {

using VelmoraTest::Near;
using VelmoraTest::SameRotation;

constexpr float kEps = 1e-5f;

// Setting w to 1 lets the translation act on p. The resulting w is dropped without a divide, which
// fits matrices whose last row is 0, 0, 0, 1, as TRS builds them.
Vec3 Apply(const Mat4& m, const Vec3& p) { return Vec3(m * Vec4(p, 1.0f)); }

TEST(MathTest, AngleAxisTurnsByTheRightHandRuleOnCoordinates) {
    struct Case {
        float degrees;
        Vec3 axis, input, expected;
    };
    // The first three rows walk the cycle y to z, z to x, x to y. A half turn about y negates x
    // and z and keeps y, so (1, 2, 3) becomes (-1, 2, -3).
    const Case cases[] = {
        {90, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {90, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {90, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {90, {0, 0, 5}, {1, 0, 0}, {0, 1, 0}},  // the axis is normalised
        {-90, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {180, {0, 1, 0}, {1, 2, 3}, {-1, 2, -3}},
        {90, {0, 0, 0}, {1, 2, 3}, {1, 2, 3}},  // no axis: identity
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        EXPECT_TRUE(Near(AngleAxis(c.degrees, c.axis) * c.input, c.expected));
    }
}

TEST(MathTest, QuaternionStoresXyzwAndMakeQuatTakesThatOrder) {
    const Quat q = AngleAxis(90, {1, 0, 0});
    // A quaternion stores the half angle: for 90 degrees both sin 45 and cos 45 are sqrt(0.5),
    // about 0.70711.
    const float h = std::sqrt(0.5f);
    EXPECT_NEAR(q.x, h, kEps);
    EXPECT_NEAR(q.y, 0.0f, kEps);
    EXPECT_NEAR(q.z, 0.0f, kEps);
    EXPECT_NEAR(q.w, h, kEps);
    // Four different values, so two swapped components cannot go unnoticed.
    const Quat m = MakeQuat(1, 2, 3, 4);
    EXPECT_EQ(m.x, 1);
    EXPECT_EQ(m.y, 2);
    EXPECT_EQ(m.z, 3);
    EXPECT_EQ(m.w, 4);
}

TEST(MathTest, ProductAppliesTheRightFactorFirst) {
    const Quat a = AngleAxis(90, {0, 0, 1});
    const Quat b = AngleAxis(90, {1, 0, 0});
    // b takes y to z, which a leaves alone; the other order would give -x.
    EXPECT_TRUE(Near((a * b) * Vec3(0, 1, 0), {0, 0, 1}));
    // Here a acts first and takes y to -x, which b, a turn about x, leaves alone.
    EXPECT_TRUE(Near((b * a) * Vec3(0, 1, 0), {-1, 0, 0}));
    // Matrices agree: the matrix of a * b is the matrix of a times that of b.
    const Mat4 ab = TRS({}, a * b, {1, 1, 1});
    // Zero translation and unit scale leave pure rotations, so only the order of the factors can
    // make the entries differ.
    const Mat4 product = TRS({}, a, {1, 1, 1}) * TRS({}, b, {1, 1, 1});
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(At(ab, r, c), At(product, r, c), kEps);
    }
}

TEST(MathTest, TrsScalesThenRotatesThenTranslates) {
    const Mat4 m = TRS({1, 2, 3}, AngleAxis(90, {0, 0, 1}), {2, 3, 4});
    // The unit x vector is scaled to (2, 0, 0), turned to (0, 2, 0) and moved to (1, 4, 3).
    // Unequal scales expose a wrong order: turning first would pick up the y scale of 3 and give
    // (1, 5, 3).
    EXPECT_TRUE(Near(Apply(m, {1, 0, 0}), {1, 4, 3}));
    EXPECT_TRUE(Near(Apply(m, {0, 1, 0}), {-2, 2, 3}));
    EXPECT_TRUE(Near(Apply(m, {0, 0, 1}), {1, 2, 7}));
    // Translation sits in column 3, addressed as row, column.
    EXPECT_FLOAT_EQ(At(m, 0, 3), 1);
    EXPECT_FLOAT_EQ(At(m, 1, 3), 2);
    EXPECT_FLOAT_EQ(At(m, 2, 3), 3);
    EXPECT_FLOAT_EQ(At(m, 3, 3), 1);
    // With row and column swapped, this entry would read the x translation, 1.
    EXPECT_FLOAT_EQ(At(m, 3, 0), 0);
}

TEST(MathTest, InverseUndoesTheMatrix) {
    // Unequal scales mean the transpose would not do as an inverse, and none of them is zero,
    // since that would leave the matrix without one.
    const Mat4 m = TRS({1, -2, 3}, AngleAxis(30, {1, 2, 3}), {2, 0.5f, 4});
    const Mat4 product = Inverse(m) * m;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(At(product, r, c), r == c ? 1.0f : 0.0f, kEps);
    }
    EXPECT_TRUE(
        Near(Apply(Inverse(TRS({1, 2, 3}, IdentityQuat(), {1, 1, 1})), {0, 0, 0}), {-1, -2, -3}));
}

TEST(MathTest, LookRotationPointsLocalZAlongForwardAndKeepsUp) {
    struct Case {
        Vec3 forward, up;
    };
    // Lengths 3 and sqrt(3) show that forward need not be a unit vector. For (1, 1, 1) the given
    // up is not orthogonal to it; what remains is (-1/3, 2/3, -1/3) before normalising.
    const Case cases[] = {
        {{0, 0, 1}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}},  {{0, 0, -3}, {0, 1, 0}},
        {{1, 1, 1}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, -1}},
    };
    for (const Case& c : cases) {
        const Quat q = LookRotation(c.forward, c.up);
        const Vec3 z = glm::normalize(c.forward);
        EXPECT_TRUE(Near(q * Vec3(0, 0, 1), z));
        // Local up is the part of `up` orthogonal to forward.
        EXPECT_TRUE(Near(q * Vec3(0, 1, 0), glm::normalize(c.up - glm::dot(c.up, z) * z)));
        EXPECT_NEAR(glm::length(q), 1.0f, kEps);
    }
    // Hand-worked: looking along +x is a quarter turn about +y (x = up x z = -z).
    EXPECT_TRUE(SameRotation(LookRotation({1, 0, 0}, {0, 1, 0}), AngleAxis(90, {0, 1, 0})));
    EXPECT_TRUE(SameRotation(LookRotation({0, 0, 1}, {0, 1, 0}), IdentityQuat()));
}

TEST(MathTest, LookRotationOfDegenerateInputIsIdentity) {
    // Without a forward direction, or with forward parallel to up, the cross product that would
    // give the x axis is zero, so no frame can be built.
    EXPECT_TRUE(SameRotation(LookRotation({0, 0, 0}, {0, 1, 0}), IdentityQuat()));
    EXPECT_TRUE(SameRotation(LookRotation({0, 2, 0}, {0, 1, 0}), IdentityQuat()));
}

TEST(MathTest, QuatFromAxesHandlesHalfTurns) {
    // diag(1, -1, -1): a half turn about x, where the quaternion's w is zero.
    EXPECT_TRUE(
        SameRotation(QuatFromAxes({1, 0, 0}, {0, -1, 0}, {0, 0, -1}), MakeQuat(1, 0, 0, 0)));
    // The trace is -1 in both half turns, so 4w² = 1 + trace is 0 and the other components cannot
    // be found by dividing by w.
    EXPECT_TRUE(
        SameRotation(QuatFromAxes({-1, 0, 0}, {0, 1, 0}, {0, 0, -1}), MakeQuat(0, 1, 0, 0)));
    EXPECT_TRUE(
        SameRotation(QuatFromAxes({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}), AngleAxis(90, {0, 0, 1})));
}

TEST(MathTest, FormatMatrixWritesRowsWithFiveDecimals) {
    Mat4 m = TRS({1, 2, 3}, IdentityQuat(), {1, 1, 1});
    // The sixth decimal is rounded, not cut: -0.123456 is written as -0.12346.
    At(m, 0, 1) = -0.123456f;
    At(m, 2, 0) = 1234.5f;
    EXPECT_EQ(FormatMatrix(m),
              "1.00000\t-0.12346\t0.00000\t1.00000\n"
              "0.00000\t1.00000\t0.00000\t2.00000\n"
              "1234.50000\t0.00000\t1.00000\t3.00000\n"
              "0.00000\t0.00000\t0.00000\t1.00000\n");
}

TEST(MathTest, FormatMatrixWritesNegativeZeroAsZero) {
    const Mat4 m = TRS({0, 0, 0}, IdentityQuat(), {1, -1, 1});  // -0 off the diagonal
    Mat4 tiny = m;
    // This value is not zero but rounds to it at five decimals, so the sign has to go after
    // rounding and not just for an exact -0.
    At(tiny, 0, 3) = -0.000001f;
    EXPECT_EQ(FormatMatrix(tiny),
              "1.00000\t0.00000\t0.00000\t0.00000\n"
              "0.00000\t-1.00000\t0.00000\t0.00000\n"
              "0.00000\t0.00000\t1.00000\t0.00000\n"
              "0.00000\t0.00000\t0.00000\t1.00000\n");
}

}  // namespace
}  // namespace Velmora
