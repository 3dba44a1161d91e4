/*
 * Checks how local position, rotation and scale combine through a parent into world values, and
 * how a world rotation is turned back into a local one. Both tests use the same two-object scene,
 * small enough to work out by hand.
 */
#include "platform/Transform.h"

#include <gtest/gtest.h>

#include "MathExpect.h"
#include "platform/Engine.h"

namespace Velmora {
namespace {

using VelmoraTest::Near;
using VelmoraTest::SameRotation;

constexpr float kEps = 1e-5f;

// Parent at (1, 0, 0), a quarter turn about y, scale 2; child at local (0, 0, 1).
struct Pair {
    // Declared first because both references below are initialised from its scene.
    Engine engine;
    SceneObject& parent = engine.scene().CreateObject("Parent");
    SceneObject& child = parent.CreateChild("Child");
    Pair() {
        parent.transform().localPosition = {1, 0, 0};
        parent.transform().localRotation = AngleAxis(90, {0, 1, 0});
        parent.transform().localScale = {2, 2, 2};
        child.transform().localPosition = {0, 0, 1};
        child.transform().localRotation = AngleAxis(90, {1, 0, 0});
    }
};

TEST(TransformTest, WorldValuesComposeTheParents) {
    Pair p;
    // Local +z scaled to 2, turned onto +x, moved by 1.
    EXPECT_TRUE(Near(p.child.transform().WorldPosition(), {3, 0, 0}));
    const Mat4 world = p.child.transform().LocalToWorldMatrix();
    // The child's turn takes (0, 0, 1) to (0, -1, 0) and its offset makes that (0, -1, 1). The
    // parent then scales it to (0, -2, 2), turns it to (2, -2, 0) and moves it to (3, -2, 0).
    EXPECT_TRUE(
        Near(Vec3(world * Vec4(0, 0, 1, 1)), {3, -2, 0}));  // child's z: y (x turn), x (y turn)
    const Quat expected = AngleAxis(90, {0, 1, 0}) * AngleAxis(90, {1, 0, 0});
    EXPECT_TRUE(SameRotation(p.child.transform().WorldRotation(), expected, kEps));
    // The inverse takes the child's world position back to its own origin.
    EXPECT_TRUE(Near(Vec3(p.child.transform().WorldToLocalMatrix() * Vec4(3, 0, 0, 1)), {0, 0, 0}));
    EXPECT_TRUE(Near(p.parent.transform().WorldPosition(), {1, 0, 0}));
}

TEST(TransformTest, SetWorldRotationAccountsForTheParents) {
    Pair p;
    const Quat target = AngleAxis(45, {0, 0, 1});
    p.child.transform().SetWorldRotation(target);
    EXPECT_TRUE(SameRotation(p.child.transform().WorldRotation(), target, kEps));
    // The local rotation is the target with the parent's quarter turn undone on the left.
    EXPECT_TRUE(Near(p.child.transform().localRotation * Vec3(0, 0, 1),
                     glm::inverse(AngleAxis(90, {0, 1, 0})) * (target * Vec3(0, 0, 1))));
    p.parent.transform().SetWorldRotation(target);  // a root: local is world
    // With no parent to undo, the value is stored as given, so exact equality holds.
    EXPECT_EQ(p.parent.transform().localRotation, target);
}

}  // namespace
}  // namespace Velmora
