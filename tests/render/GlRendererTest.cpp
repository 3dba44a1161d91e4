/*
 * Renders small scenes offscreen through the GL renderer and checks the pixels read back, the GPU
 * cache counters and the errors raised. The fixture owns the GL context, the renderer, an engine
 * used for its scene and a screen size; a test fills the scene, may change the screen, then
 * renders and samples the frame. Expected positions come either from fixed pixels or from the
 * camera's own world-to-screen projection, so drawing and projection are checked against each
 * other. Later sections cover depth and camera order, visibility, texture and mesh lifetime,
 * lighting, and the rejection of bad configurations.
 */
#include "platform/gl/GlRenderer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>

#include "RenderFixtures.h"
#include "platform/Engine.h"
#include "platform/headless/EglContext.h"

namespace Velmora {
namespace {

using testing::AddArCamera;
using testing::AddCube;
using testing::AddPreview;
using testing::MaxChannelDifference;
using testing::PatternPicture;
using testing::Rgba;
using testing::TextureOf;

const Vec4 kRed{1.0f, 0.0f, 0.0f, 1.0f};
const Vec4 kGreen{0.0f, 1.0f, 0.0f, 1.0f};
const Vec4 kBlue{0.0f, 0.0f, 1.0f, 1.0f};

// Base of the tests here, with a fresh context, renderer and scene for each one. The engine is not
// stepped: the renderer is handed the scene directly.
class GlRendererTest : public ::testing::Test {
protected:
    // Draws one frame at the current screen size and returns it as RGBA bytes. Reading back needs
    // a rendered frame, so the order of the two calls matters.
    cv::Mat Render() {
        renderer.Render(engine.scene(), screen);
        return renderer.ReadPixels();
    }
    Scene& scene() { return engine.scene(); }
    // Screen points have y growing downwards like image rows, so y picks the row without a flip.
    // The cast drops the fraction: (80.7, 59.2) reads row 59, column 80. The point has to lie
    // inside the frame.
    cv::Vec4b At(const cv::Mat& frame, const Vec3& screenPoint) {
        return frame.at<cv::Vec4b>(static_cast<int>(screenPoint.y),
                                   static_cast<int>(screenPoint.x));
    }

    // Members are destroyed in reverse order, so the engine and the renderer go first, while the
    // context still exists.
    EglContext context;  // before the renderer: GL objects need it
    GlRenderer renderer;
    Engine engine;
    Screen screen{160, 120, ScreenOrientation::LandscapeLeft};
};

struct PictureSize {
    int width, height;
};

// Adds the parameter through WithParamInterface, because the fixture already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class PreviewTest : public GlRendererTest, public ::testing::WithParamInterface<PictureSize> {};

// The screen takes the picture's size, so one texel falls on one pixel. The maximum norm of 0
// demands that every channel of every pixel matches; a flip, a half-pixel shift or any filtering
// of the pattern would show up as a difference.
TEST_P(PreviewTest, QuadFillingTheScreenShowsThePicturePixelForPixelUpright) {
    const auto [width, height] = GetParam();
    screen.width = width;
    screen.height = height;
    const cv::Mat picture = PatternPicture(width, height);
    AddPreview(scene(), TextureOf(picture));

    const cv::Mat frame = Render();

    ASSERT_EQ(frame.size(), picture.size());
    ASSERT_EQ(frame.type(), CV_8UC4);
    EXPECT_EQ(cv::norm(frame, picture, cv::NORM_INF), 0.0);
}

// Odd sizes put the quad's centre on a pixel corner in one axis and a pixel centre in the other.
INSTANTIATE_TEST_SUITE_P(Sizes, PreviewTest,
                         ::testing::Values(PictureSize{64, 48}, PictureSize{37, 53},
                                           PictureSize{200, 20}));

// A camera placement; the name becomes the test's suffix.
struct ArCameraPose {
    const char* name;
    Vec3 position;
    Quat rotation;
};

class ArCameraTest : public GlRendererTest, public ::testing::WithParamInterface<ArCameraPose> {};

// Combines a preview background with a cube drawn by a second camera, and checks that the cube
// lands where WorldToScreenPoint says and that the preview survives around it.
TEST_P(ArCameraTest, CubeAppearsWhereTheCameraProjectsItOverTheUntouchedPreview) {
    const ArCameraPose pose = GetParam();
    const cv::Mat picture = PatternPicture(screen.width, screen.height);
    AddPreview(scene(), TextureOf(picture));
    const Camera& camera = AddArCamera(scene(), pose.position, pose.rotation);
    SceneObject& cube = scene().CreateObject("Cube");
    // Off the optical axis, so a mirrored or transposed projection puts it elsewhere.
    cube.transform().localPosition = pose.position + pose.rotation * Vec3(0.6f, -0.4f, 5.0f);
    // The cube's offset and rotation are both given relative to the camera, so it stays 5 units
    // ahead of it and keeps the same orientation towards it in each pose.
    cube.transform().localRotation = pose.rotation * AngleAxis(25.0f, Vec3(1, 1, 0));
    cube.transform().localScale = Vec3(0.8f);
    AddCube(cube, kRed);

    const cv::Mat frame = Render();

    const Vec3 centre = camera.WorldToScreenPoint(cube.transform().WorldPosition(), screen);
    EXPECT_EQ(At(frame, centre), Rgba(kRed)) << "at " << centre.x << ", " << centre.y;
    // The projected corners bound the cube; outside them (with a pixel's slack) the preview shows.
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
    const Mat4 model = cube.transform().LocalToWorldMatrix();
    for (int i = 0; i < 8; ++i) {
        // The three bits of i choose the sign per axis, which visits all eight corners of the unit
        // cube: i = 5 (binary 101) gives (0.5, -0.5, 0.5).
        const Vec3 corner(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f);
        const Vec3 p = camera.WorldToScreenPoint(Vec3(model * Vec4(corner, 1.0f)), screen);
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    int red = 0, wrongOutside = 0;
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            const cv::Vec4b pixel = frame.at<cv::Vec4b>(y, x);
            // A pixel covers the span from x to x + 1. With minX 50.4 and maxX 70.4, columns 50 to
            // 71 count as inside, so rounding at the silhouette is not reported as damage to the
            // preview.
            const bool inside = x + 1 >= minX && x <= maxX + 1 && y + 1 >= minY && y <= maxY + 1;
            if (pixel == Rgba(kRed)) ++red;
            if (!inside && pixel != picture.at<cv::Vec4b>(y, x)) ++wrongOutside;
        }
    }
    EXPECT_EQ(wrongOutside, 0);
    // A cube's silhouette covers well over a third of its bounding box.
    EXPECT_GT(red, (maxX - minX) * (maxY - minY) * 0.35f);
}

// gtest needs the names returned by the last argument to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Poses, ArCameraTest,
    ::testing::Values(
        ArCameraPose{"AtOrigin", Vec3(0.0f), IdentityQuat()},
        ArCameraPose{"MovedAndTurned", Vec3(3.0f, -1.0f, 2.0f),
                     AngleAxis(35.0f, Vec3(0, 1, 0)) * AngleAxis(-10.0f, Vec3(1, 0, 0))},
        // Object placement's usual result: a half turn about x (image y down).
        ArCameraPose{"UpsideDown", Vec3(0.0f, 0.0f, -3.0f), AngleAxis(180.0f, Vec3(1, 0, 0))}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// One drawing order and one orientation of the near cube. The scale may be negative to mirror it.
struct NearFarCase {
    const char* name;
    bool nearFirst;  // hierarchy (draw) order
    Quat nearRotation;
    Vec3 nearScale;
};

class DepthTest : public GlRendererTest, public ::testing::WithParamInterface<NearFarCase> {};

// The near cube spans 3.5 to 4.5 in z, the far one 6 to 10, and the camera looks along positive z.
// Whichever is drawn first, the depth test has to leave red in the middle and green beside it.
TEST_P(DepthTest, NearerCubeHidesTheFartherOneWhateverTheOrderOrHandedness) {
    const NearFarCase c = GetParam();
    const Camera& camera = AddArCamera(scene(), Vec3(0.0f), IdentityQuat());
    auto addNear = [&] {
        SceneObject& cube = scene().CreateObject("Near");
        cube.transform().localPosition = Vec3(0.0f, 0.0f, 4.0f);
        cube.transform().localRotation = c.nearRotation;
        cube.transform().localScale = c.nearScale;
        AddCube(cube, kRed);
    };
    auto addFar = [&] {
        SceneObject& cube = scene().CreateObject("Far");
        cube.transform().localPosition = Vec3(0.0f, 0.0f, 8.0f);
        cube.transform().localScale = Vec3(4.0f);
        AddCube(cube, kGreen);
    };
    if (c.nearFirst) {
        addNear();
        addFar();
    } else {
        addFar();
        addNear();
    }

    const cv::Mat frame = Render();

    EXPECT_EQ(At(frame, camera.WorldToScreenPoint(Vec3(0, 0, 4), screen)), Rgba(kRed));
    // Beside the near cube but in front of the far one's face.
    EXPECT_EQ(At(frame, camera.WorldToScreenPoint(Vec3(1.2f, 0.9f, 6.0f), screen)), Rgba(kGreen));
}

// The negative y scale reverses the winding of the cube's triangles as seen on screen; the half
// turn moves other faces to the front but keeps the winding.
INSTANTIATE_TEST_SUITE_P(
    Orders, DepthTest,
    ::testing::Values(NearFarCase{"NearFirst", true, IdentityQuat(), Vec3(1.0f)},
                      NearFarCase{"FarFirst", false, IdentityQuat(), Vec3(1.0f)},
                      NearFarCase{"HalfTurnAboutX", false, AngleAxis(180.0f, Vec3(1, 0, 0)),
                                  Vec3(1.0f)},
                      NearFarCase{"Mirrored", false, IdentityQuat(), Vec3(1.0f, -1.0f, 1.0f)}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// Two cameras without any objects: expected is the background colour that remains in the middle of
// the screen.
struct CameraOrderCase {
    const char* name;
    float depthA, depthB;
    CameraClear clearB;
    Vec4 expected;
};

class CameraOrderTest : public GlRendererTest,
                        public ::testing::WithParamInterface<CameraOrderCase> {};

// Camera A comes first in the hierarchy. Since both cover the whole screen, the one drawn last
// decides the colour: depths 2 and 1 draw B before A and leave red. Equal depths fall back to
// hierarchy order, and a depth-only B leaves A's red in place, with its own blue unused.
TEST_P(CameraOrderTest, CamerasDrawInIncreasingDepth) {
    const CameraOrderCase c = GetParam();
    auto& a = scene().CreateObject("A").AddComponent<Camera>();
    a.depth = c.depthA;
    a.backgroundColor = kRed;
    auto& b = scene().CreateObject("B").AddComponent<Camera>();
    b.depth = c.depthB;
    b.backgroundColor = kBlue;
    b.clearFlags = c.clearB;

    const cv::Mat frame = Render();

    EXPECT_EQ(frame.at<cv::Vec4b>(60, 80), Rgba(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Depths, CameraOrderTest,
    ::testing::Values(
        CameraOrderCase{"LaterInHierarchyDeeper", 0, 1, CameraClear::SolidColor, kBlue},
        CameraOrderCase{"EarlierInHierarchyDeeper", 2, 1, CameraClear::SolidColor, kRed},
        CameraOrderCase{"EqualDepthsKeepHierarchyOrder", 1, 1, CameraClear::SolidColor, kBlue},
        CameraOrderCase{"DepthOnlyKeepsTheColourBelow", 0, 1, CameraClear::DepthOnly, kRed}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(GlRendererTest, DepthOnlyCameraStillClearsDepthSoItsObjectsDrawOverEarlierOnes) {
    // The first camera draws a big near cube; the second, depth-only, draws a far one that
    // would lose the depth test against the first camera's depth values if they were kept.
    auto& first = AddArCamera(scene(), Vec3(0.0f), IdentityQuat());
    // Limits this camera to layer 1, where the near cube is put below, so the far cube is left to
    // the second camera.
    first.cullingMask = 1u << 1;
    first.depth = 0.0f;
    first.clearFlags = CameraClear::SolidColor;
    SceneObject& nearCube = scene().CreateObject("Near");
    nearCube.transform().localPosition = Vec3(0.0f, 0.0f, 3.0f);
    nearCube.transform().localScale = Vec3(3.0f);
    AddCube(nearCube, kGreen).layer = 1;
    AddArCamera(scene(), Vec3(0.0f), IdentityQuat());
    SceneObject& farCube = scene().CreateObject("Far");
    farCube.transform().localPosition = Vec3(0.0f, 0.0f, 10.0f);
    AddCube(farCube, kRed);

    const cv::Mat frame = Render();

    EXPECT_EQ(frame.at<cv::Vec4b>(60, 80), Rgba(kRed));
    // 50 pixels left of the centre, where the large near cube still reaches but the small far one
    // does not. It shows that the second camera kept the colours of the first.
    EXPECT_EQ(frame.at<cv::Vec4b>(60, 30), Rgba(kGreen));
}

// The ways a cube can be kept off the screen, one per test case.
enum class Hide { None, OwnFlag, Parent, Layer, CameraInactive };

struct HiddenCase {
    const char* name;
    Hide hide;
    bool drawn;
};

class VisibilityTest : public GlRendererTest, public ::testing::WithParamInterface<HiddenCase> {};

// The same cube is red in the middle of the screen unless one switch hides it. The parent case
// leaves the cube's own flag on, so the renderer has to look at the whole chain of parents.
TEST_P(VisibilityTest, OnlyActiveObjectsOnSeenLayersAreDrawn) {
    const HiddenCase c = GetParam();
    Camera& camera = AddArCamera(scene(), Vec3(0.0f), IdentityQuat());
    camera.clearFlags = CameraClear::SolidColor;
    camera.backgroundColor = kBlue;
    SceneObject& parent = scene().CreateObject("Parent");
    SceneObject& cube = parent.CreateChild("Cube");
    cube.transform().localPosition = Vec3(0.0f, 0.0f, 4.0f);
    MeshRenderer& cubeRenderer = AddCube(cube, kRed);
    switch (c.hide) {
        case Hide::None:
            break;
        case Hide::OwnFlag:
            cube.SetActive(false);
            break;
        case Hide::Parent:
            parent.SetActive(false);
            break;
        case Hide::Layer:
            // The camera's culling mask does not include this layer.
            cubeRenderer.layer = 5;
            break;
        case Hide::CameraInactive:
            camera.object().SetActive(false);
            break;
    }

    const cv::Mat frame = Render();

    // With the camera inactive its blue clear does not happen either, and the frame is opaque
    // black instead.
    const cv::Vec4b background =
        c.hide == Hide::CameraInactive ? cv::Vec4b(0, 0, 0, 255) : Rgba(kBlue);
    EXPECT_EQ(frame.at<cv::Vec4b>(60, 80), c.drawn ? Rgba(kRed) : background);
}

INSTANTIATE_TEST_SUITE_P(Cases, VisibilityTest,
                         ::testing::Values(HiddenCase{"Visible", Hide::None, true},
                                           HiddenCase{"OwnFlagOff", Hide::OwnFlag, false},
                                           HiddenCase{"ParentInactive", Hide::Parent, false},
                                           HiddenCase{"LayerNotInMask", Hide::Layer, false},
                                           HiddenCase{"CameraInactive", Hide::CameraInactive,
                                                      false}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

// Editing the pixels changes CPU memory only; Apply marks the texture for a new upload. Three
// frames are drawn, but the second finds nothing new, so the upload count ends at 2.
TEST_F(GlRendererTest, TextureIsUploadedAgainOnlyAfterApply) {
    auto picture = testing::SolidTexture(screen.width, screen.height, cv::Vec4b(10, 20, 30, 255));
    AddPreview(scene(), picture);
    ASSERT_EQ(Render().at<cv::Vec4b>(5, 5), cv::Vec4b(10, 20, 30, 255));

    for (Color32& p : picture->pixels()) p = Color32{200, 100, 50, 255};
    EXPECT_EQ(Render().at<cv::Vec4b>(5, 5), cv::Vec4b(10, 20, 30, 255)) << "changed without Apply";

    picture->Apply();
    EXPECT_EQ(Render().at<cv::Vec4b>(5, 5), cv::Vec4b(200, 100, 50, 255));
    EXPECT_EQ(renderer.textureUploads(), 2u);
}

// The first render puts the old texture into the cache. The material held the last reference to
// it, so after the swap the next frame has to drop its GPU copy and keep one entry for the new
// texture.
TEST_F(GlRendererTest, SwappingTheMaterialTextureShowsTheNewOne) {
    SceneObject& quad = AddPreview(
        scene(), testing::SolidTexture(screen.width, screen.height, cv::Vec4b(10, 20, 30, 255)));
    Render();
    // A smaller picture stretched over the same quad, as after a camera restart at another size.
    quad.GetComponent<MeshRenderer>()->material.mainTexture =
        testing::SolidTexture(16, 12, cv::Vec4b(90, 80, 70, 255));

    EXPECT_EQ(Render().at<cv::Vec4b>(60, 80), cv::Vec4b(90, 80, 70, 255));
    EXPECT_EQ(renderer.cachedTextureCount(), 1u) << "the old texture's GPU copy was not released";
}

// The cache must not keep meshes and textures alive on the GPU. The object itself stays in the
// scene with neither, which the renderer has to accept.
TEST_F(GlRendererTest, GpuCopiesAreReleasedWhenTheirMeshOrTextureIsGone) {
    AddArCamera(scene(), Vec3(0.0f), IdentityQuat());
    SceneObject& object = scene().CreateObject("Own mesh");
    object.transform().localPosition = Vec3(0.0f, 0.0f, 4.0f);
    auto& renderer_ = object.AddComponent<MeshRenderer>();
    // A private copy of the cube, so that the reset below gives up its last reference even if
    // Mesh::Cube() is held elsewhere.
    renderer_.mesh = std::make_shared<const Mesh>(*Mesh::Cube());
    renderer_.material.mainTexture = testing::SolidTexture(4, 4, cv::Vec4b(1, 2, 3, 255));
    Render();
    ASSERT_EQ(renderer.cachedMeshCount(), 1u);
    ASSERT_EQ(renderer.cachedTextureCount(), 1u);

    renderer_.mesh.reset();
    renderer_.material.mainTexture.reset();
    // The release happens while a frame is rendered, so the counts are read after this call.
    Render();

    EXPECT_EQ(renderer.cachedMeshCount(), 0u);
    EXPECT_EQ(renderer.cachedTextureCount(), 0u);
}

TEST_F(GlRendererTest, AxesAreColouredLinesWithYUpOnScreen) {
    auto& camera = scene().CreateObject("Camera").AddComponent<Camera>();
    camera.orthographic = true;
    // Half the screen height in world units, so the view is 120 units high over 120 rows and one
    // unit is one pixel. The axes, scaled by 40, are then probed 20 pixels from the centre.
    camera.orthographicSize = screen.height * 0.5f;
    camera.object().transform().localPosition = Vec3(0.0f, 0.0f, -10.0f);
    SceneObject& axes = scene().CreateObject("Axes");
    axes.transform().localScale = Vec3(40.0f);
    auto& lines = axes.AddComponent<MeshRenderer>();
    lines.mesh = Mesh::Axes();
    lines.material.lit = false;

    const cv::Mat frame = Render();

    // Screen centre is (80, 60); x runs right, y up (to smaller rows).
    EXPECT_EQ(frame.at<cv::Vec4b>(60, 100), cv::Vec4b(255, 0, 0, 255));
    EXPECT_EQ(frame.at<cv::Vec4b>(40, 80), cv::Vec4b(0, 255, 0, 255));
    // The lines start at the origin, so the negative x and y sides stay background. A mirrored
    // axis would put its colour here.
    EXPECT_EQ(frame.at<cv::Vec4b>(60, 60), cv::Vec4b(0, 0, 0, 255));
    EXPECT_EQ(frame.at<cv::Vec4b>(80, 80), cv::Vec4b(0, 0, 0, 255));
}

// Computes for each cube face how directly it faces the camera, samples the pixel at the centre of
// the visible ones and compares their brightness. This catches wrong normals without repeating the
// shading formula.
TEST_F(GlRendererTest, LitCubeShowsItsVisibleFacesLitAndDistinct) {
    const Camera& camera = AddArCamera(scene(), Vec3(0.0f), IdentityQuat());
    SceneObject& cube = scene().CreateObject("Cube");
    cube.transform().localPosition = Vec3(0.0f, 0.0f, 4.0f);
    cube.transform().localRotation =
        AngleAxis(-30.0f, Vec3(1, 0, 0)) * AngleAxis(35.0f, Vec3(0, 1, 0));
    cube.transform().localScale = Vec3(1.5f);
    AddCube(cube, Vec4(1.0f), true);

    const cv::Mat frame = Render();

    // Faces whose outward normal points towards the camera are visible; the one facing it most
    // squarely must get light (a flipped normal would leave it at the ambient level).
    const Mat4 model = cube.transform().LocalToWorldMatrix();
    const std::array<Vec3, 6> normals{Vec3(1, 0, 0),  Vec3(-1, 0, 0), Vec3(0, 1, 0),
                                      Vec3(0, -1, 0), Vec3(0, 0, 1),  Vec3(0, 0, -1)};
    std::vector<int> brightness;
    float bestFacing = 0.0f;
    int bestBrightness = 0;
    for (const Vec3& n : normals) {
        const Vec3 faceCentre = Vec3(model * Vec4(n * 0.5f, 1.0f));
        // The w of 0 leaves out the translation. Using the model matrix for a normal is right
        // because the scale is the same on all axes; an uneven scale would need the inverse
        // transpose.
        const Vec3 worldNormal = glm::normalize(Vec3(model * Vec4(n, 0.0f)));
        // The camera sits at the origin, so the negated face centre points to it. The result is
        // the cosine of the angle between normal and view direction: 1 is head on, and below 0 the
        // face is turned away.
        const float facing = glm::dot(worldNormal, glm::normalize(-faceCentre));
        // Skips hidden faces and those seen at more than about 73 degrees.
        if (facing <= 0.3f) continue;
        const cv::Vec4b pixel = At(frame, camera.WorldToScreenPoint(faceCentre, screen));
        EXPECT_EQ(pixel[0], pixel[1]);  // white stays grey
        // The 1 taken off allows for rounding to bytes.
        EXPECT_GE(pixel[0], static_cast<int>(255 * renderer.ambient) - 1) << "darker than ambient";
        brightness.push_back(pixel[0]);
        if (facing > bestFacing) bestFacing = facing, bestBrightness = pixel[0];
    }
    ASSERT_GE(brightness.size(), 2u);
    EXPECT_GT(bestBrightness, 255 * renderer.ambient + 30)
        << "the face towards the camera is unlit";
    std::sort(brightness.begin(), brightness.end());
    EXPECT_GT(brightness.back() - brightness.front(), 10) << "faces are shaded alike";
}

// The colours are multiplied channel by channel: 255 * 0.5 is 127.5, while 128 and 64 stay as they
// are. The tolerance of 1 leaves open which way the half is rounded. The quad is larger than the
// view, so the middle pixel lies inside it.
TEST_F(GlRendererTest, MaterialColourMultipliesTextureAndVertexColours) {
    auto& camera = scene().CreateObject("Camera").AddComponent<Camera>();
    camera.orthographic = true;
    camera.orthographicSize = 1.0f;
    camera.object().transform().localPosition = Vec3(0.0f, 0.0f, -10.0f);
    SceneObject& quad = scene().CreateObject("Quad");
    quad.transform().localScale = Vec3(10.0f);
    auto& renderer_ = quad.AddComponent<MeshRenderer>();
    renderer_.mesh = Mesh::Quad();
    renderer_.material.mainTexture = testing::SolidTexture(2, 2, cv::Vec4b(255, 128, 64, 255));
    renderer_.material.color = Vec4(0.5f, 1.0f, 1.0f, 1.0f);
    renderer_.material.lit = false;

    const cv::Vec4b pixel = Render().at<cv::Vec4b>(60, 80);

    EXPECT_LE(MaxChannelDifference(pixel, cv::Vec4b(128, 128, 64, 255)), 1);
}

// GL keeps an error flag until it is read, so a frame that fails has to clear it as well as throw.
// Otherwise the second, valid frame would fail for the first one's mistake.
TEST_F(GlRendererTest, GlErrorsDuringAFrameAreReported) {
    scene().CreateObject("Camera").AddComponent<Camera>();
    renderer.overlay = [](const Scene&, const Screen&) { glEnable(0x7FFF); };  // invalid enum
    EXPECT_THROW(renderer.Render(scene(), screen), std::runtime_error);
    renderer.overlay = nullptr;
    EXPECT_NO_THROW(renderer.Render(scene(), screen)) << "a stale error was blamed on this frame";
}

// There is no image to return before a frame was drawn, and the caller gets an exception instead
// of an empty matrix.
TEST_F(GlRendererTest, ReadingBeforeTheFirstFrameIsAnError) {
    EXPECT_THROW(renderer.ReadPixels(), std::logic_error);
}

// Covers a zero width, a negative height and a width of 1048576 pixels, which is beyond what GL
// can allocate. All are refused as bad arguments.
TEST_F(GlRendererTest, ScreenSizeGlCannotAllocateIsRejected) {
    for (const auto& [w, h] : {std::pair{0, 100}, std::pair{100, -1}, std::pair{1 << 20, 10}}) {
        screen.width = w;
        screen.height = h;
        EXPECT_THROW(renderer.Render(scene(), screen), std::invalid_argument) << w << " x " << h;
    }
}

// Full projection settings of which one value, or the pair of clip distances, is unusable. The
// size is irrelevant to the perspective cases, as the field of view is to the orthographic ones.
struct BadCameraCase {
    const char* name;
    bool orthographic;
    float orthographicSize, fieldOfView, nearClip, farClip;
};

class BadCameraTest : public GlRendererTest, public ::testing::WithParamInterface<BadCameraCase> {};

// Such values would lead to divisions by zero or infinite matrix entries and a frame that is
// silently wrong. The message has to carry the object's name so the camera can be found in a scene
// with several.
TEST_P(BadCameraTest, DegenerateProjectionIsAnErrorNamingTheCamera) {
    const BadCameraCase c = GetParam();
    auto& camera = scene().CreateObject("Odd camera").AddComponent<Camera>();
    camera.orthographic = c.orthographic;
    camera.orthographicSize = c.orthographicSize;
    camera.fieldOfView = c.fieldOfView;
    camera.nearClipPlane = c.nearClip;
    camera.farClipPlane = c.farClip;
    try {
        renderer.Render(scene(), screen);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("Odd camera"), std::string::npos) << e.what();
    }
}

// NaN compares false with everything, so a check written as "reject if too small or too large"
// would let it pass. Clip distances in the wrong order are an error for orthographic cameras too.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCameraTest,
    ::testing::Values(BadCameraCase{"ZeroOrthographicSize", true, 0.0f, 60.0f, 0.3f, 1000.0f},
                      BadCameraCase{"ZeroFieldOfView", false, 5.0f, 0.0f, 0.3f, 1000.0f},
                      BadCameraCase{"StraightAngleFieldOfView", false, 5.0f, 180.0f, 0.3f, 1000.0f},
                      BadCameraCase{"NanFieldOfView", false, 5.0f, NAN, 0.3f, 1000.0f},
                      BadCameraCase{"NearAtTheEye", false, 5.0f, 60.0f, 0.0f, 1000.0f},
                      BadCameraCase{"FarBeforeNear", true, 5.0f, 60.0f, 2.0f, 1.0f}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

TEST_F(GlRendererTest, OrthographicCameraMayClipFromBehindItsPosition) {
    // Orthographic cameras have no eye point: a near plane at or behind zero is fine.
    auto& camera = scene().CreateObject("Camera").AddComponent<Camera>();
    camera.orthographic = true;
    camera.nearClipPlane = -10.0f;
    camera.backgroundColor = kBlue;
    // The scene has no objects, so the clear colour in the corner shows that the frame was drawn
    // and the camera accepted.
    EXPECT_EQ(Render().at<cv::Vec4b>(0, 0), Rgba(kBlue));
}

// One renderer component goes through four faults in turn. Each step replaces what the previous
// one broke, so the error has to come from the new fault, and the renderer has to remain usable
// after each exception.
TEST_F(GlRendererTest, SceneConfigurationErrorsNameTheObject) {
    AddArCamera(scene(), Vec3(0.0f), IdentityQuat());
    SceneObject& object = scene().CreateObject("Broken thing");
    auto& meshRenderer = object.AddComponent<MeshRenderer>();

    // Uses a non-fatal failure, so a missing error in one step does not keep the later ones from
    // running.
    auto expectError = [&](const char* what) {
        try {
            renderer.Render(scene(), screen);
            ADD_FAILURE() << what << ": no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("Broken thing"), std::string::npos) << e.what();
        }
    };
    auto mesh = std::make_shared<Mesh>();
    mesh->positions = {Vec3(0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
    // Three vertices allow the indices 0 to 2; index 3 would read past the vertex data.
    mesh->indices = {0, 1, 3};
    meshRenderer.mesh = mesh;
    expectError("index past the last vertex");

    auto mismatched = std::make_shared<Mesh>();
    mismatched->positions = {Vec3(0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
    // One colour for three vertices, while the indices themselves are valid.
    mismatched->colors = {Vec4(1)};
    mismatched->indices = {0, 1, 2};
    meshRenderer.mesh = mismatched;
    expectError("colours shorter than positions");

    meshRenderer.mesh = Mesh::Quad();
    // The mesh is valid again here, so the texture is the sole cause. The case relies on the
    // context's texture size limit being below 20000.
    meshRenderer.material.mainTexture = std::make_shared<Texture2D>(20000, 1);
    expectError("texture wider than GL allows");

    meshRenderer.material.mainTexture.reset();
    // Layers are bit positions in a 32-bit culling mask, so 31 is the highest; shifting by 32
    // would be undefined.
    meshRenderer.layer = 32;
    expectError("layer out of range");
}

}  // namespace
}  // namespace Velmora
