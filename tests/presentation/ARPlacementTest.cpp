#include "presentation/ARPlacement.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "EngineScene.h"
#include "MarkerScene.h"
#include "detection/MarkerDetector.h"
#include "platform/Camera.h"
#include "platform/Scene.h"
#include "presentation/ARCameraModel.h"
#include "presentation/ARUtils.h"

namespace {

using Velmora::At;
using Velmora::Mat4;
using Velmora::Vec2;
using Velmora::Vec3;
using Velmora::Vec4;
using VelmoraSample::ARPlacement;

void expectMatrixNear(const Mat4& actual, const Mat4& expected, float eps,
                      const std::string& what) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(At(actual, r, c), At(expected, r, c), eps)
                << what << " element " << r << "," << c;
        }
    }
}

Mat4 diag(float a, float b, float c) {
    Mat4 m(1.0f);
    At(m, 0, 0) = a;
    At(m, 1, 1) = b;
    At(m, 2, 2) = c;
    return m;
}

// [R | t; 0 0 0 1] of a pose, as the detector reports it.
cv::Matx44f poseMatrix(const VelmoraTest::Pose& pose) {
    cv::Matx33d r;
    cv::Rodrigues(pose.rvec, r);
    cv::Matx44f m = cv::Matx44f::eye();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m(i, j) = static_cast<float>(r(i, j));
        m(i, 3) = static_cast<float>(pose.tvec[i]);
    }
    return m;
}

TEST(ARPlacement, ConstantsAreSignFlips) {
    expectMatrixNear(ARPlacement::InvertYM(), diag(1, -1, 1), 0.0f, "invertYM");
    expectMatrixNear(ARPlacement::InvertZM(), diag(1, 1, -1), 0.0f, "invertZM");
}

TEST(ARPlacement, ToMatrixKeepsRowsAndColumns) {
    cv::Matx44f t;
    for (int i = 0; i < 16; ++i) t.val[i] = static_cast<float>(i);  // row-major
    const Mat4 m = ARPlacement::ToMatrix(t);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(At(m, r, c), t(r, c)) << r << "," << c;
    }
}

// A marker straight ahead at distance d: the object stands d in front of the camera, its z
// towards the camera, its y down the screen; moving the camera instead gives the same relation.
TEST(ARPlacement, MarkerStraightAhead) {
    const float d = 4.5f;
    Mat4 t(1.0f);
    At(t, 2, 3) = d;
    Mat4 expected = diag(1, -1, -1);
    At(expected, 2, 3) = d;

    expectMatrixNear(ARPlacement::ObjectPlacement(Mat4(1.0f), t), expected, 1e-6f, "object");
    expectMatrixNear(ARPlacement::CameraPlacement(Mat4(1.0f), t), expected, 1e-6f, "camera");
}

TEST(ARPlacement, CameraPlacementSolvesObjectPlacementForTheCamera) {
    const Mat4 t =
        ARPlacement::ToMatrix(poseMatrix(VelmoraTest::facingPose(5.0, 30, -20, 35, 0.7, -0.4)));
    const Mat4 objectToWorld =
        Velmora::TRS({2, -1, 7}, Velmora::AngleAxis(50, {0.2f, 1, -0.3f}), {1, 1, 1});

    const Mat4 camera = ARPlacement::CameraPlacement(objectToWorld, t);
    expectMatrixNear(ARPlacement::ObjectPlacement(camera, t), objectToWorld, 1e-4f,
                     "object placed from the moved camera");

    // The explicit-constant forms are the same products.
    expectMatrixNear(ARPlacement::CameraPlacement(objectToWorld, ARPlacement::InvertZM(), t,
                                                  ARPlacement::InvertYM()),
                     camera, 0.0f, "camera placement");
    const Mat4 c = Velmora::TRS({-3, 1, 2}, Velmora::AngleAxis(-25, {1, 0, 0.5f}), {1, 1, 1});
    expectMatrixNear(
        ARPlacement::ObjectPlacement(c, ARPlacement::InvertYM(), t, ARPlacement::InvertZM()),
        ARPlacement::ObjectPlacement(c, t), 0.0f, "object placement");
}

TEST(ARPlacement, LogMatrixWritesLabelAndFourRows) {
    Velmora::Log log;
    Velmora::MemoryLogSink sink(log);
    Mat4 m = diag(1, -1, 1);
    At(m, 0, 3) = 2.5f;
    ARPlacement::LogMatrix(log, "invertYM ", m);
    ASSERT_EQ(sink.entries().size(), 1u);
    EXPECT_EQ(sink.entries()[0],
              "invertYM 1.00000\t0.00000\t0.00000\t2.50000\n"
              "0.00000\t-1.00000\t0.00000\t0.00000\n"
              "0.00000\t0.00000\t1.00000\t0.00000\n"
              "0.00000\t0.00000\t0.00000\t1.00000\n");
}

// The end-to-end agreement of the camera model and the placements: a marker rendered into a
// camera image at a known pose, detected with the set-up's intrinsics and placed, is drawn by
// the AR camera exactly over the marker as the preview shows it.
class ObjectOnMarker : public ::testing::TestWithParam<Velmora::Screen> {};

TEST_P(ObjectOnMarker, ProjectedCornersLandOnThePreviewedMarker) {
    const Velmora::Screen screen = GetParam();
    const int w = 640;
    const int h = 480;
    VelmoraPresentationTest::EngineScene scene([](Velmora::Scene& s) {
        s.CreateObject("Quad");
        Velmora::SceneObject& main = s.CreateObject("MainCamera");
        main.transform().localPosition = {0, 0, -10};
        main.AddComponent<Velmora::Camera>().orthographic = true;
        // Anywhere, turned: placement is relative to the AR camera.
        Velmora::SceneObject& ar = s.CreateObject("ARCamera");
        ar.transform().localPosition = {3, -2, 5};
        ar.transform().localRotation = Velmora::AngleAxis(40, {0.3f, 1, 0.2f});
        ar.AddComponent<Velmora::Camera>();
        s.CreateObject("Cube");
    });
    Velmora::Transform& quad = scene.find("Quad").transform();
    auto& mainCamera = *scene.find("MainCamera").GetComponent<Velmora::Camera>();
    Velmora::SceneObject& arObject = scene.find("ARCamera");
    auto& arCamera = *arObject.GetComponent<Velmora::Camera>();
    Velmora::Transform& cube = scene.find("Cube").transform();

    const VelmoraSample::ARCameraModel model = VelmoraSample::SetUpCameraModel(
        w, h, screen, quad, mainCamera, arCamera, scene.engine.log());

    const OpenCVVelmora::MarkerDesign design = VelmoraTest::randomDesign(5, 7);
    struct PoseCase {
        const char* name;
        VelmoraTest::Pose pose;
    };
    const std::vector<PoseCase> poses = {
        {"facing, centred", VelmoraTest::facingPose(4.0)},
        {"rolled and tilted, right", VelmoraTest::facingPose(3.5, 25, 30, -20, 0.9, 0.3)},
        {"tilted, upper left", VelmoraTest::facingPose(5.0, -60, -25, 35, -1.3, -0.8)},
    };
    const std::vector<cv::Point2f> localCorners = {
        {-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    // One image pixel on the screen: the preview magnification.
    const float pixelOnScreen = static_cast<float>(screen.height) / (2 * model.orthographicSize);
    // The overlay may sit up to about 1.5 image pixels up and left of the true corners, per axis:
    // the detector reports whole-pixel corners (truncated), and the principal point w / 2 lies
    // half a pixel right of and below the centre of the pixel grid. A wrong field of view,
    // preview fit or axis shows as many pixels.
    const float tolerance = 2.0f * pixelOnScreen;
    auto expectOnMarker = [&](const Vec3& onScreen, const Vec3& marker, const std::string& what) {
        EXPECT_NEAR(onScreen.x, marker.x, tolerance) << what;
        EXPECT_NEAR(onScreen.y, marker.y, tolerance) << what;
        EXPECT_GT(onScreen.z, 0) << what << ": behind the AR camera";
    };
    // The marker's diagonal on the screen is free of those offsets and sharp on the field of view
    // and the preview fit: 1% too wide or narrow changes it by 1%. Whole-pixel corners alone can
    // shorten a diagonal of some 200 pixels by one.
    auto expectSameSize = [&](const std::vector<Vec3>& projected, const std::vector<Vec3>& marker,
                              const std::string& what) {
        const float drawn = glm::distance(Vec2(projected[0]), Vec2(projected[2]));
        const float shown = glm::distance(Vec2(marker[0]), Vec2(marker[2]));
        EXPECT_NEAR(drawn / shown, 1.0f, 0.015f) << what;
    };

    for (const PoseCase& p : poses) {
        SCOPED_TRACE(p.name);
        cv::Mat frame = VelmoraTest::plainBackground({w, h});
        VelmoraTest::drawDesign(frame, design, p.pose, model.camMatrix);
        const VelmoraTest::Quad truth = VelmoraTest::projectCorners(p.pose, model.camMatrix);

        OpenCVVelmora::MarkerDetector detector(model.camMatrix, model.distCoeffs,
                                               std::vector<OpenCVVelmora::MarkerDesign>{design});
        detector.processFrame(frame, 1);
        ASSERT_EQ(detector.getFindMarkers().size(), 1u);
        const Mat4 t = ARPlacement::ToMatrix(detector.getFindMarkers()[0]->transformation);

        // Where the previewed image shows each true corner: pixel (u, v) covers the quad from
        // u - 0.5 to u + 0.5, with image row 0 at the quad's top.
        std::vector<Vec3> expected;
        for (const cv::Point2f& corner : truth) {
            const Vec4 local((corner.x + 0.5f) / w - 0.5f, 0.5f - (corner.y + 0.5f) / h, 0, 1);
            expected.push_back(
                mainCamera.WorldToScreenPoint(Vec3(quad.LocalToWorldMatrix() * local), screen));
        }

        // Object placement: the AR camera stays, the object moves onto the marker.
        VelmoraSample::ARUtils::SetTransformFromMatrix(
            cube, ARPlacement::ObjectPlacement(arObject.transform().LocalToWorldMatrix(), t));
        std::vector<Vec3> projected;
        for (int k = 0; k < 4; ++k) {
            const Vec4 local(localCorners[k].x, localCorners[k].y, 0, 1);
            projected.push_back(
                arCamera.WorldToScreenPoint(Vec3(cube.LocalToWorldMatrix() * local), screen));
            expectOnMarker(projected[k], expected[k], "object corner " + std::to_string(k));
        }
        expectSameSize(projected, expected, "object");

        // Camera placement: the object stays, the AR camera moves; the same picture results.
        const Velmora::Vec3 savedPosition = arObject.transform().localPosition;
        const Velmora::Quat savedRotation = arObject.transform().localRotation;
        cube.localPosition = {-4, 1, 9};
        cube.localRotation = Velmora::AngleAxis(-70, {1, 0.4f, 0});
        cube.localScale = {1, 1, 1};
        VelmoraSample::ARUtils::SetTransformFromMatrix(
            arObject.transform(), ARPlacement::CameraPlacement(cube.LocalToWorldMatrix(), t));
        projected.clear();
        for (int k = 0; k < 4; ++k) {
            const Vec4 local(localCorners[k].x, localCorners[k].y, 0, 1);
            projected.push_back(
                arCamera.WorldToScreenPoint(Vec3(cube.LocalToWorldMatrix() * local), screen));
            expectOnMarker(projected[k], expected[k], "camera-placed corner " + std::to_string(k));
        }
        expectSameSize(projected, expected, "camera-placed");
        arObject.transform().localPosition = savedPosition;
        arObject.transform().localRotation = savedRotation;
        arObject.transform().localScale = {1, 1, 1};
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothPreviewFits, ObjectOnMarker,
    ::testing::Values(Velmora::Screen{1920, 1080, Velmora::ScreenOrientation::LandscapeLeft},
                      Velmora::Screen{1080, 1920, Velmora::ScreenOrientation::Portrait},
                      Velmora::Screen{800, 600, Velmora::ScreenOrientation::LandscapeLeft}),
    [](const ::testing::TestParamInfo<Velmora::Screen>& info) {
        return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
    });

}  // namespace
