/*
 * Checks how a 4x4 matrix is split into position, rotation and scale and written to a transform.
 * Scale comes from column lengths and rotation from the forward and up columns, so a mirror is not
 * recovered as a negative scale. The later tests put the parts back together to show when the
 * split loses nothing.
 */
#include "presentation/ARUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "EngineScene.h"
#include "MathExpect.h"
#include "platform/Scene.h"

namespace {

using Velmora::At;
using Velmora::Mat4;
using Velmora::Quat;
using Velmora::Vec3;
using VelmoraSample::ARUtils;
using VelmoraTest::Diagonal;
using VelmoraTest::Near;
using VelmoraTest::SameRotation;

constexpr float kEps = 1e-5f;

// Column 0 of bottomRow is (3, 0, 0, 4), whose length is 5. A length has no sign, so the mirror in
// y reads as scale 1.
TEST(ARUtils, ScaleIsTheLengthOfEachFullColumn) {
    Mat4 bottomRow(1.0f);
    At(bottomRow, 0, 0) = 3.0f;
    At(bottomRow, 3, 0) = 4.0f;  // row 3 counts too
    struct Case {
        const char* name;
        Mat4 matrix;
        Vec3 scale;
    };
    const std::vector<Case> cases = {
        {"diag(2, 3, 4)", Diagonal(2, 3, 4), {2, 3, 4}},
        {"mirror in y", Diagonal(1, -1, 1), {1, 1, 1}},
        {"row 3 included", bottomRow, {5, 1, 1}},
        {"rotated and scaled",
         Velmora::TRS({7, -8, 9}, Velmora::AngleAxis(33, {1, 2, 3}), {0.5f, 2, 3}),
         {0.5f, 2, 3}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Near(ARUtils::ExtractScaleFromMatrix(c.matrix), c.scale)) << c.name;
}

// Positive scales change the length of the two columns but not their direction, so the rotation
// survives them. An all-zero matrix has no direction to use and must give the identity.
TEST(ARUtils, RotationComesFromForwardAndUpColumnsOnly) {
    const Quat q = Velmora::AngleAxis(-71, {0.3f, -1, 0.4f});
    struct Case {
        const char* name;
        Mat4 matrix;
        Quat rotation;
    };
    const std::vector<Case> cases = {
        {"rigid", Velmora::TRS({1, 2, 3}, q, {1, 1, 1}), q},
        {"positive scale per axis", Velmora::TRS({1, 2, 3}, q, {0.25f, 4, 2}), q},
        // Column 0 is not read: a mirror in x keeps the rotation of the other two columns.
        {"mirrored x", Velmora::TRS({0, 0, 0}, q, {-1, 1, 1}), q},
        // Mirror in y: up flips, forward stays, so the result is a half turn about z.
        {"mirrored y", Diagonal(1, -1, 1), Velmora::AngleAxis(180, {0, 0, 1})},
        {"half turn about x", Diagonal(1, -1, -1), Velmora::MakeQuat(1, 0, 0, 0)},
        {"degenerate: no forward", Mat4(0.0f), Velmora::IdentityQuat()},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(SameRotation(ARUtils::ExtractRotationFromMatrix(c.matrix), c.rotation))
            << c.name;
    }
}

// The round trip is limited to positive scales because column lengths drop the sign.
TEST(ARUtils, DecomposeInvertsTRSForPositiveScale) {
    const Vec3 t(-4, 0.5f, 12);
    const Quat q = Velmora::AngleAxis(140, {1, 1, 0});
    const Vec3 s(1.5f, 0.75f, 3);
    Vec3 position, scale;
    Quat rotation;
    ARUtils::DecomposeMatrix(Velmora::TRS(t, q, s), position, rotation, scale);
    EXPECT_TRUE(Near(position, t)) << "position";
    EXPECT_TRUE(SameRotation(rotation, q)) << "rotation";
    EXPECT_TRUE(Near(scale, s)) << "scale";
}

TEST(ARUtils, SetTransformFromMatrixWritesLocalValues) {
    VelmoraPresentationTest::EngineScene scene([](Velmora::Scene& s) { s.CreateObject("Object"); });
    Velmora::Transform& transform = scene.find("Object").transform();

    // A marker straight ahead at distance 6 as object placement gives it.
    Mat4 placement = Diagonal(1, -1, -1);
    // Translation sits in column 3, so this puts the object 6 units along z.
    At(placement, 2, 3) = 6.0f;
    ARUtils::SetTransformFromMatrix(transform, placement);

    EXPECT_TRUE(Near(transform.localPosition, {0, 0, 6})) << "position";
    EXPECT_TRUE(SameRotation(transform.localRotation, Velmora::MakeQuat(1, 0, 0, 0))) << "rotation";
    EXPECT_TRUE(Near(transform.localScale, {1, 1, 1})) << "scale";
    // Rebuilding works because the two sign flips in y and z together form a half turn about x, a
    // true rotation with scale 1. A single flip would be a mirror, which these parts could not
    // reproduce.
    const Mat4 rebuilt = transform.LocalMatrix();
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(At(rebuilt, r, c), At(placement, r, c), kEps) << r << "," << c;
        }
    }
}

}  // namespace
