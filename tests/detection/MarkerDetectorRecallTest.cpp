// The robust preset on the markers real rooms show at the edge of what a camera resolves: family
// markers 12 to 20 px wide (cells of one and a half to two and a half pixels) and markers seen 60
// to 70 degrees off their axis, blurred and noisy over clutter, and a whole 1,024-design family
// over pictures without markers.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "MarkerScene.h"
#include "detection/MarkerDetector.h"
#include "detection/MarkerFamilies.h"

using OpenCVVelmora::Marker;
using OpenCVVelmora::MarkerDesign;
using OpenCVVelmora::MarkerDetector;
using VelmoraTest::Pose;

namespace {

const cv::Size kFrame(800, 600);

struct Placed {
    int design;  // index in its family
    Pose pose;
};

struct FamilyScene {
    const char* family;
    std::vector<Placed> markers;
};

MarkerDetector detectorFor(const std::vector<MarkerDesign>& designs, bool robust) {
    MarkerDetector d(VelmoraTest::cameraMatrix(kFrame.width, kFrame), VelmoraTest::zeroDistortion(),
                     designs);
    if (robust) d.settings = MarkerDetector::robustSettings();
    return d;
}

// Small tag36h11 markers in a band across the top, steeply tilted 6 x 6 markers below them;
// each set is clutter to the other family's detector.
std::vector<FamilyScene> scenes() {
    const double f = kFrame.width;
    auto at = [&](double side, double u, double v, double roll, double tiltX, double tiltY) {
        const double x = (u * kFrame.width - kFrame.width / 2.0) / side;
        const double y = (v * kFrame.height - kFrame.height / 2.0) / side;
        return VelmoraTest::facingPose(f / side, roll, tiltX, tiltY, x, y);
    };
    FamilyScene tags{"apriltag:tag36h11", {}};
    const double sides[] = {12, 13, 14, 15, 16, 17, 18, 20};
    for (int i = 0; i < 8; ++i) {
        const double side = sides[i];
        tags.markers.push_back({3 + 41 * i, at(side, 0.08 + 0.12 * i, 0.12 + 0.06 * (i % 2),
                                               17.0 * i, 10.0 * (i % 3), -12.0 * (i % 2))});
        tags.markers.push_back({7 + 29 * i, at(side, 0.12 + 0.11 * i, 0.36 - 0.05 * (i % 3),
                                               -25.0 * i, -15.0 * (i % 2), 20.0 * (i % 3))});
    }
    // Turned about its x or y axis until the line of sight meets it `angle` degrees off its
    // normal (an off-centre marker is seen more or less steeply than it is tilted).
    auto steep = [&](double side, double u, double v, double roll, double angle, bool aboutX) {
        Pose best;
        double bestError = 1e9;
        for (double tilt = -89; tilt <= 89; tilt += 0.25) {
            const Pose pose = at(side, u, v, roll, aboutX ? tilt : 0, aboutX ? 0 : tilt);
            cv::Matx33d r;
            cv::Rodrigues(pose.rvec, r);
            const cv::Vec3d normal = r * cv::Vec3d(0, 0, 1);
            const double seen = std::acos(std::abs(normal.dot(pose.tvec)) / cv::norm(pose.tvec));
            const double error = std::abs(seen * 180 / CV_PI - angle);
            if (error < bestError && tilt * (aboutX ? 1 : -1) >= 0) {
                bestError = error;
                best = pose;
            }
        }
        return best;
    };
    FamilyScene tilted{"aruco:DICT_6X6_250", {}};
    const double angles[] = {60, 63, 66, 70};
    for (int i = 0; i < 4; ++i) {
        const double u = 0.15 + 0.23 * i;
        tilted.markers.push_back({11 + 37 * i, steep(90, u, 0.58, 30.0 * i, angles[i], true)});
        tilted.markers.push_back({5 + 53 * i, steep(80, u, 0.85, -20.0 * i, angles[3 - i], false)});
    }
    return {tags, tilted};
}

cv::Mat render(const std::vector<FamilyScene>& all, std::uint32_t seed) {
    cv::Mat frame = VelmoraTest::clutterBackground(kFrame, seed);
    const cv::Mat cam = VelmoraTest::cameraMatrix(kFrame.width, kFrame);
    for (const FamilyScene& scene : all) {
        const std::vector<MarkerDesign> designs = OpenCVVelmora::familyDesigns(scene.family);
        for (const Placed& p : scene.markers) {
            VelmoraTest::drawDesign(frame, designs[static_cast<size_t>(p.design)], p.pose, cam);
        }
    }
    // A camera's softness and sensor noise.
    cv::GaussianBlur(frame, frame, cv::Size(0, 0), 0.7);
    VelmoraTest::applyExposure(frame, 1, 3, seed);
    return frame;
}

}  // namespace

TEST(MarkerDetectorRecallTest, RobustModeReadsTinyAndSteeplyTiltedFamilyMarkers) {
    const std::vector<FamilyScene> all = scenes();
    const cv::Mat cam = VelmoraTest::cameraMatrix(kFrame.width, kFrame);
    for (const std::uint32_t seed : {21u, 22u}) {
        const cv::Mat frame = render(all, seed);
        for (const FamilyScene& scene : all) {
            SCOPED_TRACE(std::string(scene.family) + ", seed " + std::to_string(seed));
            MarkerDetector robust = detectorFor(OpenCVVelmora::familyDesigns(scene.family), true);
            robust.processFrame(frame, 1);
            size_t found = 0;
            for (const Placed& p : scene.markers) {
                const VelmoraTest::Quad corners = VelmoraTest::projectCorners(p.pose, cam);
                const cv::Point2f centre =
                    (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25f;
                bool seen = false;
                for (const auto& m : robust.getFindMarkers()) {
                    cv::Point2f c(0, 0);
                    for (const auto& q : m->subPixelPoints) c += q * 0.25f;
                    // The design's own top-left corner comes first.
                    if (m->design == p.design && cv::norm(c - centre) < 3 &&
                        cv::norm(m->subPixelPoints[0] - corners[0]) < 2.5) {
                        seen = true;
                    }
                }
                EXPECT_TRUE(seen) << "design " << p.design << " at " << centre;
                found += seen ? 1 : 0;
            }
            EXPECT_EQ(robust.getFindMarkers().size(), found) << "false detections";
        }
    }
}

TEST(MarkerDetectorRecallTest, NoDetectionsOnClutterWithWholeFamilies) {
    // 1,024 5 x 5 designs, a few cells apart: a chance match is as likely as it gets, and none
    // of them may be corrected into. The two families whose designs lie 11 cells apart are read
    // thin as well, with light ring cells counted as misread.
    const struct {
        const char* family;
        size_t designs;
    } cases[] = {{"aruco:DICT_ARUCO_ORIGINAL", 1024},
                 {"apriltag:tag36h11", 587},
                 {"aruco:DICT_6X6_250", 250}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        const std::vector<MarkerDesign> designs = OpenCVVelmora::familyDesigns(c.family);
        ASSERT_EQ(designs.size(), c.designs);
        MarkerDetector robust = detectorFor(designs, true);
        for (std::uint32_t seed = 30; seed < 36; ++seed) {
            cv::Mat frame = VelmoraTest::clutterBackground(kFrame, seed);
            cv::GaussianBlur(frame, frame, cv::Size(0, 0), 0.7);
            VelmoraTest::applyExposure(frame, seed % 2 ? 1.0 : 0.3, 3, seed);
            robust.processFrame(frame, 1);
            EXPECT_TRUE(robust.getFindMarkers().empty())
                << "seed " << seed << ": " << robust.getFindMarkers().size() << " detections";
        }
    }
}

namespace {

// A point of the marker whose ring's outer corners are `corners`, at (u, v) in units of its side
// from the top-left corner (bilinear in the corners: the marker is drawn nearly square on).
cv::Point2f onMarker(const VelmoraTest::Quad& corners, double u, double v) {
    const cv::Point2f top = corners[0] + (corners[1] - corners[0]) * static_cast<float>(u);
    const cv::Point2f bottom = corners[3] + (corners[2] - corners[3]) * static_cast<float>(u);
    return top + (bottom - top) * static_cast<float>(v);
}

void fillOnMarker(cv::Mat& frame, const VelmoraTest::Quad& corners,
                  const std::array<cv::Point2d, 4>& uv, int grey) {
    constexpr int kShift = 4;
    std::vector<cv::Point> polygon;
    for (const cv::Point2d& p : uv) {
        const cv::Point2f at = onMarker(corners, p.x, p.y);
        polygon.emplace_back(cvRound(at.x * (1 << kShift)), cvRound(at.y * (1 << kShift)));
    }
    cv::fillConvexPoly(frame, polygon, cv::Scalar(grey, grey, grey, 255), cv::LINE_AA, kShift);
}

// The column of the design's lowest run of white cells, at least `cells` tall, that reaches
// the bottom data row; -1 when there is none.
int whiteColumnFromBottom(const MarkerDesign& design, int cells) {
    const cv::Mat grid = VelmoraTest::bitGrid(design);
    const int g = design.gridSize;
    for (int c = 0; c < g; ++c) {
        int run = 0;
        while (run < g && grid.at<uchar>(g - 1 - run, c) == 1) ++run;
        if (run >= cells) return c;
    }
    return -1;
}

}  // namespace

TEST(MarkerDetectorRecallTest, RobustModeFindsAMarkerWhoseOutlineTakesADetour) {
    // Outlines that are no quadrilateral although the marker is whole: a hairline of light
    // breaks through the ring into a column of white cells, so the outline runs in and out
    // again (the ring cells' centres stay black), or a dark shape touches the marker along a
    // side. Four of the polygon's vertices are still the marker's corners.
    const std::vector<MarkerDesign> designs = OpenCVVelmora::familyDesigns("apriltag:tag36h11");
    int design = 0;
    while (whiteColumnFromBottom(designs[static_cast<size_t>(design)], 4) < 0) ++design;
    const MarkerDesign& chosen = designs[static_cast<size_t>(design)];
    const double cell = 1.0 / (chosen.gridSize + 2);
    const double column = (whiteColumnFromBottom(chosen, 4) + 1) * cell;
    struct Case {
        const char* what;
        std::function<void(cv::Mat&, const VelmoraTest::Quad&)> join;
    };
    const Case cases[] = {
        {"light hairline through the ring",
         [&](cv::Mat& frame, const VelmoraTest::Quad& c) {
             const double w = 0.02;  // about 1.4 px
             fillOnMarker(frame, c,
                          {cv::Point2d(column + 0.3 * cell, 1 - 4 * cell),
                           cv::Point2d(column + 0.3 * cell + w, 1 - 4 * cell),
                           cv::Point2d(column + 0.3 * cell + w, 1 + cell),
                           cv::Point2d(column + 0.3 * cell, 1 + cell)},
                          225);
         }},
        {"dark bar along a side",
         [&](cv::Mat& frame, const VelmoraTest::Quad& c) {
             fillOnMarker(frame, c,
                          {cv::Point2d(1 - 0.02, 0.45), cv::Point2d(1.45, 0.45),
                           cv::Point2d(1.45, 0.62), cv::Point2d(1 - 0.02, 0.62)},
                          40);
         }},
    };
    const cv::Mat cam = VelmoraTest::cameraMatrix(kFrame.width, kFrame);
    const Pose pose = VelmoraTest::facingPose(kFrame.width / 70.0, 12, 8, -10);
    const VelmoraTest::Quad corners = VelmoraTest::projectCorners(pose, cam);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat frame = VelmoraTest::plainBackground(kFrame, 200);
        VelmoraTest::drawDesign(frame, chosen, pose, cam);
        c.join(frame, corners);
        cv::GaussianBlur(frame, frame, cv::Size(0, 0), 0.7);
        VelmoraTest::applyExposure(frame, 1, 2, 5);
        for (const bool recover : {false, true}) {
            MarkerDetector robust = detectorFor(designs, true);
            robust.settings.recoverJoinedOutlines = recover;
            robust.processFrame(frame, 1);
            const auto& found = robust.getFindMarkers();
            if (!recover) {
                // Without the recovery the outline is no candidate: the scene shows the fault.
                EXPECT_TRUE(found.empty()) << found.size() << " found without recovery";
                continue;
            }
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0]->design, design);
            for (size_t k = 0; k < 4; ++k) {
                EXPECT_LT(cv::norm(found[0]->subPixelPoints[k] - corners[k]), 1.0)
                    << "corner " << k;
            }
        }
    }
}

TEST(MarkerDetectorRecallTest, RobustModeReadsATagSeenEdgeOn) {
    // A tag36h11 marker on a face seen nearly edge-on, 44 x 10 px: its cells are a pixel and a
    // sixth across, and under blur the thin white margin lightens the ring's samples or the
    // corners land a little off, so the readers that demand a black ring refuse it; the thin
    // reading, the ring used for the threshold only and the sides refitted, does not. On the
    // darker ground the outline of the last one is a sliver whose polygon has three vertices.
    const std::vector<MarkerDesign> designs = OpenCVVelmora::familyDesigns("apriltag:tag36h11");
    const cv::Point2f at(300.3f, 250.6f);
    const VelmoraTest::Quad corners = {at, at + cv::Point2f(42.7f, 1.4f),
                                       at + cv::Point2f(28.5f, 10.5f),
                                       at + cv::Point2f(-13.1f, 8.2f)};
    const struct {
        int design;
        double blur;
        int ground;  // grey level around the marker
    } cases[] = {{0, 0.8, 160},   {17, 0.8, 160},  {58, 0.7, 160},
                 {198, 0.7, 160}, {250, 0.8, 160}, {17, 0.8, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE("design " + std::to_string(c.design) + ", blur " + std::to_string(c.blur) +
                     ", ground " + std::to_string(c.ground));
        cv::Mat frame = VelmoraTest::plainBackground(kFrame, c.ground);
        VelmoraTest::drawDesignAt(frame, designs[static_cast<size_t>(c.design)], corners);
        cv::GaussianBlur(frame, frame, cv::Size(0, 0), c.blur);
        VelmoraTest::applyExposure(frame, 1, 3, 7);
        for (const bool thin : {false, true}) {
            MarkerDetector robust = detectorFor(designs, true);
            robust.settings.readThinCandidates = thin;
            robust.processFrame(frame, 1);
            if (!thin) {
                EXPECT_TRUE(robust.getFindMarkers().empty()) << "read without the thin reading";
                continue;
            }
            ASSERT_EQ(robust.getFindMarkers().size(), 1u);
            const auto& m = *robust.getFindMarkers().front();
            EXPECT_EQ(m.design, c.design);
            for (size_t k = 0; k < 4; ++k) {
                EXPECT_LT(cv::norm(m.subPixelPoints[k] - corners[k]), 1.5) << "corner " << k;
            }
        }
    }
}

TEST(MarkerDetectorRecallTest, RobustModePartsAMarkerFromDarkShapesAcrossAThinMargin) {
    // Real photos of tags whose light margin is about a pixel, so that under the adaptive
    // window their ring joins the dark shapes beside them into one outline: a narrow window in a
    // box around the outline parts them. Corners: the peers' (OpenCV aruco's, integers a pixel
    // or so off; AprilTag's), in their own order, so each is compared with the nearest found.
    struct Case {
        const char* photo;
        int design;
        std::array<cv::Point2f, 4> peer;
        bool holes;  // found around the outline's light holes (nearMissHoles)
    };
    const Case cases[] = {
        // A cube's side face, the dark edges of its top joined along two sides: the recovered
        // corners do not fit.
        {"apriltag-testdata/33369213973_9d9bb4cc96_c.jpg",
         0,
         {cv::Point2f(376, 340), cv::Point2f(377, 367), cv::Point2f(363, 371),
          cv::Point2f(362, 344)},
         false},
        // A side face seen steeply, joined to the dark background behind the cube.
        {"apriltag-testdata/34139872896_defdb2f8d9_c.jpg",
         0,
         {cv::Point2f(393, 248), cv::Point2f(398, 283), cv::Point2f(386, 306),
          cv::Point2f(380, 273)},
         true},
        // A sign turned 70 degrees, searched at half size: joined to its post and the post's base.
        {"duckietown-dt-apriltags/test_image_rotation_70.png",
         76,
         {cv::Point2f(530.94f, 401.81f), cv::Point2f(565.43f, 380.48f),
          cv::Point2f(567.12f, 289.88f), cv::Point2f(533.14f, 281.38f)},
         true},
    };
    const std::vector<MarkerDesign> designs = OpenCVVelmora::familyDesigns("apriltag:tag36h11");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo);
        const std::string path = std::string(VELMORA_TEST_PHOTOS_DIR) + "/" + c.photo;
        const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
        ASSERT_FALSE(bgr.empty()) << path;
        cv::Mat rgba;
        cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
        const cv::Point2f centre = (c.peer[0] + c.peer[1] + c.peer[2] + c.peer[3]) * 0.25f;
        for (const bool on : {false, true}) {
            SCOPED_TRACE(on ? "on" : "off");
            MarkerDetector robust(VelmoraTest::cameraMatrix(rgba.cols, rgba.size()),
                                  VelmoraTest::zeroDistortion(), designs);
            robust.settings = MarkerDetector::robustSettings();
            if (c.holes) {
                robust.settings.nearMissHoles = on;
            } else if (!on) {
                robust.settings.nearMissWindow = 0;
            }
            robust.processFrame(rgba, 1);
            const Marker* tag = nullptr;
            for (const auto& m : robust.getFindMarkers()) {
                cv::Point2f at(0, 0);
                for (const auto& q : m->subPixelPoints) at += q * 0.25f;
                if (cv::norm(at - centre) < 4) tag = m.get();
            }
            if (!on) {
                // The fault: without the narrow window the joined tag reads as nothing.
                EXPECT_EQ(tag, nullptr);
                continue;
            }
            ASSERT_NE(tag, nullptr);
            EXPECT_EQ(tag->design, c.design);
            EXPECT_EQ(tag->correctedBits, 0);
            for (const cv::Point2f& p : c.peer) {
                double nearest = 1e9;
                for (const auto& q : tag->subPixelPoints)
                    nearest = std::min(nearest, cv::norm(q - p));
                EXPECT_LT(nearest, 2.5) << "peer corner " << p;
            }
        }
    }
}
