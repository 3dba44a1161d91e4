#include "presentation/ARPlacement.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "DesignRows.h"
#include "EngineScene.h"
#include "MarkerScene.h"
#include "MathExpect.h"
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
using VelmoraTest::Diagonal;

void expectMatrixNear(const Mat4& actual, const Mat4& expected, float eps,
                      const std::string& what) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(At(actual, r, c), At(expected, r, c), eps)
                << what << " element " << r << "," << c;
        }
    }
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
    expectMatrixNear(ARPlacement::InvertYM(), Diagonal(1, -1, 1), 0.0f, "invertYM");
    expectMatrixNear(ARPlacement::InvertZM(), Diagonal(1, 1, -1), 0.0f, "invertZM");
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
    Mat4 expected = Diagonal(1, -1, -1);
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
    Mat4 m = Diagonal(1, -1, 1);
    At(m, 0, 3) = 2.5f;
    ARPlacement::LogMatrix(log, "invertYM ", m);
    ASSERT_EQ(sink.entries().size(), 1u);
    EXPECT_EQ(sink.entries()[0],
              "invertYM 1.00000\t0.00000\t0.00000\t2.50000\n"
              "0.00000\t-1.00000\t0.00000\t0.00000\n"
              "0.00000\t0.00000\t1.00000\t0.00000\n"
              "0.00000\t0.00000\t0.00000\t1.00000\n");
}

// The end-to-end agreement of the camera model and the placements: a marker at a known pose in
// the camera image, placed from its pose, is drawn by the AR camera over the marker as the
// preview shows it.
struct OverlayCase {
    int w, h;
    Velmora::Screen screen;
};

class ObjectOnMarker : public ::testing::TestWithParam<OverlayCase> {
protected:
    ObjectOnMarker()
        : scene([](Velmora::Scene& s) {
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
          }),
          w(GetParam().w),
          h(GetParam().h),
          screen(GetParam().screen),
          quad(scene.find("Quad").transform()),
          mainCamera(*scene.find("MainCamera").GetComponent<Velmora::Camera>()),
          arCameraTransform(scene.find("ARCamera").transform()),
          arCamera(*scene.find("ARCamera").GetComponent<Velmora::Camera>()),
          cube(scene.find("Cube").transform()),
          model(VelmoraSample::SetUpCameraModel(w, h, screen, quad, mainCamera, arCamera,
                                                scene.engine.log())),
          pixelOnScreen(static_cast<float>(screen.height) / (2 * model.orthographicSize)) {}

    // Where the preview shows image point (u, v): pixel (u, v) covers the quad from u - 0.5 to
    // u + 0.5, with image row 0 at the quad's top.
    Vec3 previewed(cv::Point2f p) const {
        const Vec4 local((p.x + 0.5f) / w - 0.5f, 0.5f - (p.y + 0.5f) / h, 0, 1);
        return mainCamera.WorldToScreenPoint(Vec3(quad.LocalToWorldMatrix() * local), screen);
    }

    // The cube's face corners (+-0.5, +-0.5, 0) in marker corner order, as the AR camera draws
    // them.
    std::vector<Vec3> drawnCorners() const {
        const cv::Point2f local[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        std::vector<Vec3> drawn;
        for (const cv::Point2f& p : local) {
            const Vec4 corner(p.x, p.y, 0, 1);
            drawn.push_back(
                arCamera.WorldToScreenPoint(Vec3(cube.LocalToWorldMatrix() * corner), screen));
        }
        return drawn;
    }

    // Object placement: the AR camera stays, the object moves onto the marker.
    std::vector<Vec3> placeObject(const Mat4& t) {
        VelmoraSample::ARUtils::SetTransformFromMatrix(
            cube, ARPlacement::ObjectPlacement(arCameraTransform.LocalToWorldMatrix(), t));
        return drawnCorners();
    }

    // Camera placement: the object stays where the scene put it, the AR camera moves.
    std::vector<Vec3> placeCamera(const Mat4& t) {
        cube.localPosition = {-4, 1, 9};
        cube.localRotation = Velmora::AngleAxis(-70, {1, 0.4f, 0});
        cube.localScale = {1, 1, 1};
        VelmoraSample::ARUtils::SetTransformFromMatrix(
            arCameraTransform, ARPlacement::CameraPlacement(cube.LocalToWorldMatrix(), t));
        std::vector<Vec3> drawn = drawnCorners();
        arCameraTransform.localPosition = {3, -2, 5};
        arCameraTransform.localRotation = Velmora::AngleAxis(40, {0.3f, 1, 0.2f});
        arCameraTransform.localScale = {1, 1, 1};
        return drawn;
    }

    static std::vector<VelmoraTest::Pose> poses() {
        return {VelmoraTest::facingPose(4.0), VelmoraTest::facingPose(3.5, 25, 30, -20, 0.5, 0.3),
                VelmoraTest::facingPose(5.0, -60, -25, 35, -0.9, -0.8)};
    }

    VelmoraPresentationTest::EngineScene scene;
    const int w;
    const int h;
    const Velmora::Screen screen;
    Velmora::Transform& quad;
    Velmora::Camera& mainCamera;
    Velmora::Transform& arCameraTransform;
    Velmora::Camera& arCamera;
    Velmora::Transform& cube;
    const VelmoraSample::ARCameraModel model;
    const float pixelOnScreen;  // one image pixel on the screen: the preview magnification
};

// With the true pose the overlay is exact but for one known offset: the principal point w / 2,
// h / 2 lies half a pixel right of and below the centre of the pixel grid, so the AR camera draws
// image point (u, v) where the preview shows (u - 0.5, v - 0.5). OpenCV measures the field of
// view on the visible extent rounded to whole pixels, which moves points near the screen's edge by
// up to a tenth of a pixel.
TEST_P(ObjectOnMarker, TruePoseIsDrawnExactlyOverThePreview) {
    for (const VelmoraTest::Pose& pose : poses()) {
        const VelmoraTest::Quad truth = VelmoraTest::projectCorners(pose, model.camMatrix);
        const Mat4 t = ARPlacement::ToMatrix(poseMatrix(pose));
        const std::vector<Vec3> byObject = placeObject(t);
        const std::vector<Vec3> byCamera = placeCamera(t);
        for (int k = 0; k < 4; ++k) {
            const Vec3 expected = previewed(truth[k] - cv::Point2f(0.5f, 0.5f));
            for (const Vec3& drawn : {byObject[k], byCamera[k]}) {
                EXPECT_NEAR(drawn.x, expected.x, 0.2f * pixelOnScreen) << "corner " << k;
                EXPECT_NEAR(drawn.y, expected.y, 0.2f * pixelOnScreen) << "corner " << k;
                EXPECT_GT(drawn.z, 0) << "corner " << k << " behind the AR camera";
            }
        }
    }
}

// The same through the detector, from a rendered picture.
TEST_P(ObjectOnMarker, DetectedMarkerCarriesItsObject) {
    const OpenCVVelmora::MarkerDesign design = VelmoraTest::randomDesign(5, 7);
    // Besides the half pixel above, the detector's corners are whole pixels (truncated), so the
    // overlay may sit up to about 1.5 image pixels up and left of the true corners. A wrong field
    // of view, preview fit or axis shows as many pixels.
    const float tolerance = 2.0f * pixelOnScreen;
    for (const VelmoraTest::Pose& pose : poses()) {
        SCOPED_TRACE("marker at " + std::to_string(pose.tvec[0]) + ", " +
                     std::to_string(pose.tvec[1]) + ", " + std::to_string(pose.tvec[2]));
        cv::Mat frame = VelmoraTest::plainBackground({w, h});
        VelmoraTest::drawDesign(frame, design, pose, model.camMatrix);
        OpenCVVelmora::MarkerDetector detector(model.camMatrix, model.distCoeffs,
                                               std::vector<OpenCVVelmora::MarkerDesign>{design});
        detector.processFrame(frame, 1);
        ASSERT_EQ(detector.getFindMarkers().size(), 1u);
        const Mat4 t = ARPlacement::ToMatrix(detector.getFindMarkers()[0]->transformation);

        const VelmoraTest::Quad truth = VelmoraTest::projectCorners(pose, model.camMatrix);
        std::vector<Vec3> shown;
        for (const cv::Point2f& corner : truth) shown.push_back(previewed(corner));

        for (const std::vector<Vec3>& drawn : {placeObject(t), placeCamera(t)}) {
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(drawn[k].x, shown[k].x, tolerance) << "corner " << k;
                EXPECT_NEAR(drawn[k].y, shown[k].y, tolerance) << "corner " << k;
            }
            // The diagonal is free of those offsets and sharp on the field of view: whole-pixel
            // corners shorten a diagonal of some 200 pixels by one at most.
            const float drawnDiagonal = glm::distance(Vec2(drawn[0]), Vec2(drawn[2]));
            const float shownDiagonal = glm::distance(Vec2(shown[0]), Vec2(shown[2]));
            EXPECT_NEAR(drawnDiagonal / shownDiagonal, 1.0f, 0.015f);
        }
    }
}

// Which marker places which entry: every entry of a marker's design, in list then entry order;
// a marker without a pose places nothing, and in camera mode only a posed first marker counts.
TEST(ARPlacement, MatchesSkipMarkersWithoutAPose) {
    using OpenCVVelmora::Marker;
    using OpenCVVelmora::MarkerSettings;
    MarkerSettings a, b, alsoA;
    a.markerDesign = VelmoraTest::designOf({"011", "111", "111"});
    b.markerDesign = VelmoraTest::designOf({"101", "111", "111"});
    alsoA.markerDesign = a.markerDesign;
    ASSERT_NE(a.getMarkerId(), b.getMarkerId());
    const std::vector<MarkerSettings*> entries = {&a, &b, &alsoA};
    auto marker = [](int id, bool hasPose) {
        auto m = std::make_shared<Marker>();
        m->id = id;
        m->hasPose = hasPose;
        return m;
    };
    const OpenCVVelmora::MarkerDetector::MarkerList markers = {
        marker(b.getMarkerId(), true), marker(a.getMarkerId(), false),
        marker(a.getMarkerId(), true), marker(99, true)};

    std::vector<std::pair<const MarkerSettings*, const Marker*>> matches;
    ARPlacement::ForEachMatch(markers, entries, [&](MarkerSettings& entry, const Marker& m) {
        matches.emplace_back(&entry, &m);
    });
    const std::vector<std::pair<const MarkerSettings*, const Marker*>> expected = {
        {&b, markers[0].get()}, {&a, markers[2].get()}, {&alsoA, markers[2].get()}};
    EXPECT_EQ(matches, expected);

    EXPECT_EQ(ARPlacement::CameraModeMarker(markers, entries), nullptr) << "first is of b";
    EXPECT_EQ(ARPlacement::CameraModeMarker({markers[2], markers[0]}, entries), markers[2].get());
    EXPECT_EQ(ARPlacement::CameraModeMarker({markers[1], markers[2]}, entries), nullptr)
        << "the first marker of a has no pose";
    EXPECT_EQ(ARPlacement::CameraModeMarker({}, entries), nullptr);
    EXPECT_EQ(ARPlacement::CameraModeMarker(markers, {}), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    BothPreviewFits, ObjectOnMarker,
    ::testing::Values(
        OverlayCase{640, 480, {1920, 1080, Velmora::ScreenOrientation::LandscapeLeft}},
        OverlayCase{640, 480, {1080, 1920, Velmora::ScreenOrientation::Portrait}},
        OverlayCase{640, 480, {800, 600, Velmora::ScreenOrientation::LandscapeLeft}},
        OverlayCase{480, 640, {1080, 1920, Velmora::ScreenOrientation::Portrait}},
        OverlayCase{641, 481, {1920, 1080, Velmora::ScreenOrientation::LandscapeLeft}}),
    [](const ::testing::TestParamInfo<OverlayCase>& caseInfo) {
        const OverlayCase& c = caseInfo.param;
        return std::to_string(c.w) + "x" + std::to_string(c.h) + "_on_" +
               std::to_string(c.screen.width) + "x" + std::to_string(c.screen.height);
    });

}  // namespace
