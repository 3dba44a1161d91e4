#include "platform/Camera.h"

#include <gtest/gtest.h>

#include "MathExpect.h"
#include "platform/Engine.h"

namespace Velmora {
namespace {

using VelmoraTest::Near;

constexpr float kEps = 1e-3f;

Vec3 Ndc(const Mat4& projection, const Vec3& view) {
    const Vec4 clip = projection * Vec4(view, 1.0f);
    return Vec3(clip) / clip.w;
}

struct CameraFixture {
    Engine engine;
    Camera& camera = engine.scene().CreateObject("Camera").AddComponent<Camera>();
    Screen screen{640, 480, ScreenOrientation::LandscapeLeft};
};

TEST(CameraTest, PerspectiveLooksAlongPlusZWithGlDepth) {
    CameraFixture f;
    f.camera.fieldOfView = 90;
    f.camera.nearClipPlane = 1;
    f.camera.farClipPlane = 3;
    const Mat4 p = f.camera.ProjectionMatrix(2.0f);
    // Hand-worked: 1 / (aspect tan 45) and 1 / tan 45 on the diagonal, w = +z.
    EXPECT_NEAR(At(p, 0, 0), 0.5f, 1e-6f);
    EXPECT_NEAR(At(p, 1, 1), 1.0f, 1e-6f);
    EXPECT_NEAR(At(p, 3, 2), 1.0f, 1e-6f);
    EXPECT_TRUE(Near(Ndc(p, {0, 0, 1}), {0, 0, -1}, kEps));
    EXPECT_TRUE(Near(Ndc(p, {0, 0, 3}), {0, 0, 1}, kEps));
    EXPECT_TRUE(Near(Ndc(p, {4, 2, 2}), {1, 1, 0.5f}, kEps));
}

TEST(CameraTest, OrthographicSpansHalfHeightTimesAspect) {
    CameraFixture f;
    f.camera.orthographic = true;
    f.camera.orthographicSize = 5;
    f.camera.nearClipPlane = 0.5f;
    f.camera.farClipPlane = 10.5f;
    const Mat4 p = f.camera.ProjectionMatrix(2.0f);
    EXPECT_TRUE(Near(Ndc(p, {10, 5, 0.5f}), {1, 1, -1}, kEps));
    EXPECT_TRUE(Near(Ndc(p, {-10, -5, 10.5f}), {-1, -1, 1}, kEps));
}

TEST(CameraTest, WorldToScreenPointHasYDownAndLeftHandedX) {
    struct Case {
        Vec3 world, expected;
    };
    // fov 90 on 640 x 480: at distance 10 the screen spans y in [-10, 10], x in [-13.33, 13.33].
    const Case cases[] = {
        {{0, 0, 10}, {320, 240, 10}},
        {{0, 10, 10}, {320, 0, 10}},
        {{0, -5, 10}, {320, 360, 10}},
        {{40.0f / 3.0f, 0, 10}, {640, 240, 10}},  // +x is to the right
        {{-20.0f / 3.0f, 0, 10}, {160, 240, 10}},
    };
    CameraFixture f;
    f.camera.fieldOfView = 90;
    for (const Case& c : cases)
        EXPECT_TRUE(Near(f.camera.WorldToScreenPoint(c.world, f.screen), c.expected, kEps));
}

TEST(CameraTest, WorldToScreenPointFollowsTheCameraTransform) {
    CameraFixture f;
    // Moved back and turned to look along +x: a point 10 ahead lands in the centre.
    f.camera.transform().localPosition = {0, 0, -5};
    f.camera.transform().localRotation = AngleAxis(90, {0, 1, 0});
    EXPECT_TRUE(Near(f.camera.WorldToScreenPoint({10, 0, -5}, f.screen), {320, 240, 10}, kEps));
    // Its right is world -z.
    EXPECT_GT(f.camera.WorldToScreenPoint({10, 0, -7}, f.screen).x, 320);
    EXPECT_LT(f.camera.WorldToScreenPoint({10, 1, -5}, f.screen).y, 240);

    f.camera.orthographic = true;
    f.camera.orthographicSize = 5;
    const Screen wide{200, 100, ScreenOrientation::LandscapeLeft};
    // 10 ahead, 2.5 up and 5 to the right: half-way to the top and right edges.
    EXPECT_TRUE(Near(f.camera.WorldToScreenPoint({10, 2.5f, -10}, wide), {150, 25, 10}, kEps));
}

}  // namespace
}  // namespace Velmora
