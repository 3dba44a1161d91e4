// The detector's settings: the robust preset against dim, unevenly lit, small and blurred
// markers, no false detections on pictures without markers, real photos, and bad settings.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "DesignRows.h"
#include "MarkerBoard.h"
#include "MarkerScene.h"
#include "detection/MarkerDetector.h"
#include "detection/MarkerFamilies.h"
#include "detection/PinholeModel.h"

using OpenCVVelmora::Marker;
using OpenCVVelmora::MarkerDesign;
using OpenCVVelmora::MarkerDetector;
using VelmoraTest::Pose;

namespace {

// Checks the detector by drawing markers at known poses, spoiling the picture with blur, noise or
// bad light, and comparing the ids, corners and poses it reports with what was drawn. A scene
// starts as a list of designs with poses; the frame is rendered from that list, and the same list
// later supplies the expected values. Drawing and detection must use the same camera matrix, or
// the projected corners and distances would no longer match. Two tests depart from this pattern:
// one feeds in bad settings, the other reads photos whose designs are written out by hand.
const cv::Size kFrame(640, 480);

// Asymmetric designs, so that each reads in exactly one orientation.
std::vector<MarkerDesign> sceneDesigns() {
    // layout() reads entries 0 to 3 by position, so the list must keep at least four. The first
    // design is also the one the close-up test expects under id 89. Grid sizes 4, 5 and 6 are
    // mixed, so one detector has to tell them apart in the same frame.
    return {VelmoraTest::designOf({"01111", "10001", "01000", "01000", "01000"}),
            VelmoraTest::designOf({"00101", "11000", "01110", "10011", "00010"}),
            VelmoraTest::designOf({"001101", "000010", "010101", "010111", "110001", "101110"}),
            VelmoraTest::designOf({"0111", "1001", "0100", "1100"})};
}

// Derives the id from the design's cells with the same mat2id that belongs to the detector's
// Marker, so expected ids need no table and follow the designs when those change.
int idOf(const MarkerDesign& design) { return Marker::mat2id(VelmoraTest::bitGrid(design)); }

// The drawn truth of one marker: render() draws from it and expectAllFound() projects the same
// pose to get the expected corners. Positions are in units of the marker's side.
struct PlacedMarker {
    MarkerDesign design;
    Pose pose;
};

// Four markers, each turned and tilted differently, about `sidePixels` wide in the frame,
// centred in the frame's columns [firstColumn, 1] (fractions of the width).
std::vector<PlacedMarker> layout(double sidePixels, double firstColumn = 0.15,
                                 cv::Size frame = kFrame) {
    const double f = frame.width;
    // The focal length equals the frame width, so a side of length 1 at distance f / sidePixels
    // projects to sidePixels. For 90 px in a 640 px frame the distance is 640 / 90 = 7.1 sides.
    const double distance = f / sidePixels;
    const std::vector<MarkerDesign> designs = sceneDesigns();
    std::vector<PlacedMarker> placed;
    const double rolls[] = {0, 30, 95, 200};
    // Marker i takes tilts[i] about one axis and -tilts[3 - i] about the other, so none of the
    // four is face-on: marker 0 gets 0 and -35 degrees, marker 1 gets 25 and 20.
    const double tilts[] = {0, 25, -20, 35};
    for (int i = 0; i < 4; ++i) {
        // Even markers go to firstColumn and odd ones to 0.85 of the width; the first two form the
        // upper row. With firstColumn 0.62 the columns are at 397 and 544 px of 640.
        const double u = firstColumn + (0.85 - firstColumn) * (i % 2);
        const double v = i < 2 ? 0.3 : 0.7;
        // Offsets in side lengths from the optical axis that land the centre at (u, v).
        const double x = (u * frame.width - frame.width / 2.0) / sidePixels;
        // Worked for 90 px in 640 x 480: u = 0.15 gives x = (96 - 320) / 90 = -2.49 sides and v =
        // 0.3 gives y = (144 - 240) / 90 = -1.07 sides. Projected at distance 7.1 these are -224
        // and -96 px from the centre again.
        const double y = (v * frame.height - frame.height / 2.0) / sidePixels;
        placed.push_back(
            {designs[static_cast<size_t>(i)],
             VelmoraTest::facingPose(distance, rolls[i], tilts[i], -tilts[3 - i], x, y)});
    }
    return placed;
}

// The first argument is the focal length in pixels. layout() divides by the same width to get its
// distances, so changing one without the other changes the drawn marker sizes.
cv::Mat camera(cv::Size frame = kFrame) { return VelmoraTest::cameraMatrix(frame.width, frame); }

cv::Mat render(const cv::Mat& background, const std::vector<PlacedMarker>& markers) {
    // cv::Mat copies share their pixels, so without the clone the markers would be drawn into the
    // caller's background too.
    cv::Mat frame = background.clone();
    for (const auto& m : markers) {
        VelmoraTest::drawDesign(frame, m.design, m.pose, camera(frame.size()));
    }
    return frame;
}

// Without `robust` the settings stay at the class defaults, the classic pipeline. The frame size
// must be that of the pictures processed later, because the camera matrix is built from it.
MarkerDetector detector(bool robust, std::vector<MarkerDesign> designs = sceneDesigns(),
                        cv::Size frame = kFrame) {
    MarkerDetector d(camera(frame), VelmoraTest::zeroDistortion(), std::move(designs));
    if (robust) d.settings = MarkerDetector::robustSettings();
    return d;
}

// Every placed marker is found once, with its design's id, its corners in design order within
// `tolerance` px of where they were drawn, and its pose close to the drawn one.
void expectAllFound(const MarkerDetector::MarkerList& found,
                    const std::vector<PlacedMarker>& placed, const std::string& what,
                    double tolerance = 1.0, cv::Size frame = kFrame) {
    // A fatal assertion ends only this helper, not the test that called it. Equal counts together
    // with a match for each placed marker also rule out extra detections: a duplicate in place of
    // a missed marker leaves that marker without a match.
    ASSERT_EQ(found.size(), placed.size()) << what;
    for (const auto& p : placed) {
        const VelmoraTest::Quad expected = VelmoraTest::projectCorners(p.pose, camera(frame));
        const Marker* match = nullptr;
        for (const auto& m : found) {
            // The search radius is wider than the corner tolerance: 6 px for a tolerance of 1, 4
            // px for 0.5. A marker with a slightly wrong corner is therefore still matched and
            // reported by the corner check below instead of as missing. The radius also has to
            // absorb the truncation of `points` to whole pixels.
            if (m->id == idOf(p.design) &&
                cv::norm(cv::Point2f(m->points[0]) - expected[0]) < 4 * tolerance + 2) {
                match = m.get();
            }
        }
        ASSERT_NE(match, nullptr) << what << ": no marker " << idOf(p.design) << " at "
                                  << expected[0];
        ASSERT_EQ(match->subPixelPoints.size(), 4u) << what;
        // Index k is compared with index k, not with the nearest corner, so a marker read in the
        // wrong orientation fails even when its outline is perfect.
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_LE(cv::norm(match->subPixelPoints[k] - expected[k]), tolerance)
                << what << ": marker " << match->id << " corner " << k;
        }
        // The last column of the transformation is the marker's position in side lengths. The
        // allowed error grows with distance: a 24 px marker about 28.5 sides away may be off by
        // 0.86 sides, as a small error in its few pixels moves the depth a lot.
        const cv::Vec3f t(match->transformation(0, 3), match->transformation(1, 3),
                          match->transformation(2, 3));
        EXPECT_LE(cv::norm(t - cv::Vec3f(p.pose.tvec)), 0.03 * cv::norm(p.pose.tvec))
            << what << ": marker " << match->id << " at " << t << ", drawn at " << p.pose.tvec;
    }
}

// One difficult picture and what is demanded of it. `make` both returns the frame and fills the
// list of placed markers, so it has to run before that list is read.
struct HardScene {
    const char* name;
    std::function<cv::Mat(std::vector<PlacedMarker>&)> make;
    // True demands that the classic settings find nothing; false demands nothing of them at all,
    // not that they succeed.
    bool classicFindsNone;
    double cornerTolerance;  // px
};

const HardScene kHardScenes[] = {
    {"dim: an underexposed camera with sensor noise",
     [](std::vector<PlacedMarker>& placed) {
         // At a gain of 0.12 even full white falls to about 31, far below the grey value of 127 up
         // to which the classic threshold takes pixels as dark. The whole frame is then dark to
         // it.
         placed = layout(90);
         cv::Mat frame = render(VelmoraTest::clutterBackground(kFrame, 3), placed);
         VelmoraTest::applyExposure(frame, 0.12, 1.5, 7);
         return frame;
     },
     true, 1.0},
    {"uneven light: a lamp on the left, the markers in its falloff",
     [](std::vector<PlacedMarker>& placed) {
         // Both marker columns lie right of the middle, at 0.62 and 0.85 of the width, where the
         // light has already dropped towards 0.15 of its strength on the left.
         placed = layout(80, 0.62);
         cv::Mat frame = render(VelmoraTest::plainBackground(kFrame, 215), placed);
         VelmoraTest::applyUnevenLight(frame, 0.15);
         return frame;
     },
     true, 1.0},
    {"small: markers 24 px wide",
     [](std::vector<PlacedMarker>& placed) {
         // A perimeter of 4 x 24 = 96 px is below the fifth of the frame width, 128 px, that the
         // classic contour filter asks for, so the classic mode drops these outlines before
         // reading them.
         placed = layout(24);
         return render(VelmoraTest::gradientBackground(kFrame), placed);
     },
     true, 1.0},
    {"steep tilt: markers seen 60 degrees off their axis",
     [](std::vector<PlacedMarker>& placed) {
         placed = layout(110);
         for (size_t i = 0; i < placed.size(); ++i) {
             // The position is copied out before the pose is overwritten and handed back as
             // distance and offsets, so the markers stay where layout() put them. Only the
             // rotation changes: rolls of 0, 40, 80 and 120 degrees, each with a 60 degree tilt
             // that narrows 110 px to about 55.
             const cv::Vec3d t = placed[i].pose.tvec;
             placed[i].pose =
                 VelmoraTest::facingPose(t[2], 40.0 * static_cast<double>(i), 60, 0, t[0], t[1]);
         }
         return render(VelmoraTest::gradientBackground(kFrame), placed);
     },
     false, 1.0},
    {"motion blur over 6 px",
     [](std::vector<PlacedMarker>& placed) {
         // The smear spreads each edge over several pixels, so this scene allows 1.5 px at the
         // corners where the others allow 1.
         placed = layout(90);
         cv::Mat frame = render(VelmoraTest::clutterBackground(kFrame, 5), placed);
         VelmoraTest::applyMotionBlur(frame, 6, 20);
         return frame;
     },
     false, 1.5},
};

}  // namespace

TEST(MarkerDetectorSettingsTest, RobustModeFindsEveryMarkerWhereTheClassicFindsNone) {
    for (const HardScene& scene : kHardScenes) {
        std::vector<PlacedMarker> placed;
        // Fills `placed` as a side effect; the checks below depend on it.
        const cv::Mat frame = scene.make(placed);
        MarkerDetector classic = detector(false);
        classic.processFrame(frame, 1);
        // Shows that the scene really is beyond the classic settings, so that the robust result on
        // the same frame means something. If the classic mode learns to read such a scene, this
        // fails and the flag needs changing.
        if (scene.classicFindsNone) {
            EXPECT_TRUE(classic.getFindMarkers().empty()) << scene.name;
        }
        MarkerDetector robust = detector(true);
        robust.processFrame(frame, 1);
        expectAllFound(robust.getFindMarkers(), placed, scene.name, scene.cornerTolerance);
    }
}

TEST(MarkerDetectorSettingsTest, LargeFramesAreSearchedReducedAndFittedAtFullSize) {
    // 1600 px wide: searched at a quarter, 400 px; the markers there are 15 px wide.
    const cv::Size large(1600, 1200);
    // The tolerance passed below is half a full-size pixel, which is only an eighth of a pixel in
    // a picture reduced to a quarter. Corners merely scaled up from the reduced search would
    // hardly meet it, so the fit has to go back to the full frame.
    const std::vector<PlacedMarker> placed = layout(60, 0.15, large);
    const cv::Mat frame = render(VelmoraTest::clutterBackground(large, 9), placed);
    for (int maxSide : {0, 800}) {
        MarkerDetector robust = detector(true, sceneDesigns(), large);
        robust.settings.searchMaxSide = maxSide;
        robust.processFrame(frame, 1);
        expectAllFound(robust.getFindMarkers(), placed, "search limit " + std::to_string(maxSide),
                       0.5, large);
    }
}

TEST(MarkerDetectorSettingsTest, RobustModeTakesFramesOfAnyShape) {
    // Thin, tiny and odd frames: nothing to find, and no failure on the way.
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(3, 2000), cv::Size(2000, 1),
                                cv::Size(17, 5), cv::Size(1601, 3)}) {
        MarkerDetector robust = detector(true);
        // A limit of 2 px asks for a reduction of all but the 1 x 1 frame. The factor that brings
        // 2000 to 2 would leave 0.003 px of a 3 px side; if that were rounded to zero, OpenCV
        // would throw on the empty image.
        robust.settings.searchMaxSide = 2;
        EXPECT_NO_THROW(robust.processFrame(VelmoraTest::plainBackground(size, 90), 1)) << size;
        EXPECT_TRUE(robust.getFindMarkers().empty()) << size;
    }
}

TEST(MarkerDetectorSettingsTest, RobustModeReportsTruncatedSubPixelCornersAndPosesFromThem) {
    std::vector<PlacedMarker> placed = layout(120);
    const cv::Mat frame = render(VelmoraTest::plainBackground(kFrame, 200), placed);
    MarkerDetector robust = detector(true);
    robust.processFrame(frame, 1);
    expectAllFound(robust.getFindMarkers(), placed, "clean scene", 0.5);
    for (const auto& m : robust.getFindMarkers()) {
        for (size_t k = 0; k < 4; ++k) {
            // The cast cuts towards zero and does not round: 137.8 must be reported as 137. Code
            // that uses the integer corners depends on this, so switching to rounding would fail
            // here.
            EXPECT_EQ(m->points[k].x, static_cast<int>(m->subPixelPoints[k].x));
            EXPECT_EQ(m->points[k].y, static_cast<int>(m->subPixelPoints[k].y));
        }
        // The pose reprojects onto the sub-pixel corners, not onto the truncated ones (which lie
        // half a pixel off on average).
        const cv::Matx33d r(
            m->transformation(0, 0), m->transformation(0, 1), m->transformation(0, 2),
            m->transformation(1, 0), m->transformation(1, 1), m->transformation(1, 2),
            m->transformation(2, 0), m->transformation(2, 1), m->transformation(2, 2));
        // Turns the rotation part and the last column back into a pose that projectCorners()
        // accepts. Reprojecting with the camera used for detection tests the pose against the
        // corners the detector itself reported, independent of where the marker was drawn.
        const Pose solved = VelmoraTest::poseFromRt(
            r,
            cv::Vec3d(m->transformation(0, 3), m->transformation(1, 3), m->transformation(2, 3)));
        const VelmoraTest::Quad reprojected = VelmoraTest::projectCorners(solved, camera());
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_LE(cv::norm(reprojected[k] - m->subPixelPoints[k]), 0.2) << "corner " << k;
        }
    }
}

TEST(MarkerDetectorSettingsTest, NoDetectionsWithoutMarkersInEitherMode) {
    // Many designs of several sizes make a chance match as likely as it gets.
    std::vector<MarkerDesign> designs;
    // The small grids carry most of the risk. A 4 x 4 grid has 65,536 patterns, and 100 designs in
    // four orientations cover up to 400 of them, about 0.6 percent; 1,000 designs of 5 x 5 cover
    // at most 4,000 of 33.5 million.
    for (std::uint32_t i = 0; i < 1000; ++i) designs.push_back(VelmoraTest::randomDesign(5, i));
    for (std::uint32_t i = 0; i < 300; ++i) designs.push_back(VelmoraTest::randomDesign(6, i));
    for (std::uint32_t i = 0; i < 100; ++i) designs.push_back(VelmoraTest::randomDesign(4, i));

    cv::Mat checkerboard = VelmoraTest::plainBackground(kFrame, 230);
    // The squares fill x from 20 to 620 and y from 15 to 465, so none is cut off by the frame.
    // Each black one is a clean quadrilateral with a perimeter of 200 px, above the 128 px the
    // classic filter needs, so they get as far as a candidate can on shape alone.
    for (int r = 0; r < 9; ++r) {
        for (int c = 0; c < 12; ++c) {
            if ((r + c) % 2 == 0) {
                cv::rectangle(checkerboard, cv::Rect(20 + c * 50, 15 + r * 50, 50, 50),
                              cv::Scalar(15, 15, 15, 255), cv::FILLED);
            }
        }
    }
    cv::Mat text = VelmoraTest::plainBackground(kFrame, 235);
    // The last baseline is at 30 + 13 x 33 = 459, still inside the frame. The font changes from
    // line to line through four of OpenCV's Hershey faces; brackets, bars and the # sign supply
    // straight, marker-like edges.
    for (int line = 0; line < 14; ++line) {
        cv::putText(text, "Velmora 0123 |#| [ ] QUADS", cv::Point(10, 30 + line * 33),
                    cv::FONT_HERSHEY_SIMPLEX + (line % 4), 0.9, cv::Scalar(10, 10, 10, 255), 2);
    }
    std::vector<std::pair<std::string, cv::Mat>> pictures = {{"checkerboard", checkerboard},
                                                             {"text", text}};
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        pictures.emplace_back("clutter " + std::to_string(seed),
                              VelmoraTest::clutterBackground(kFrame, seed));
        // The offset of 100 gives the dim pictures other clutter than the bright ones, so the six
        // seeds yield twelve different backgrounds.
        cv::Mat dim = VelmoraTest::clutterBackground(kFrame, seed + 100);
        VelmoraTest::applyExposure(dim, 0.15, 1.5, seed);
        pictures.emplace_back("dim clutter " + std::to_string(seed), dim);
    }
    for (bool robust : {false, true}) {
        MarkerDetector d = detector(robust, designs);
        for (const auto& [name, picture] : pictures) {
            d.processFrame(picture, 1);
            // The streamed message is evaluated only when the expectation fails, that is when the
            // list is not empty. That is why front() may be called in it; moved out of the message
            // it would read from an empty list.
            EXPECT_TRUE(d.getFindMarkers().empty())
                << name << (robust ? ", robust" : ", classic") << ": " << d.getFindMarkers().size()
                << " detections, first id " << d.getFindMarkers().front()->id;
        }
    }
}

// The defaults are the classic pipeline: one fixed threshold that takes grey values up to 127,
// and no adaptive pass (which finds a marker printed a level lighter).
TEST(MarkerDetectorSettingsTest, DefaultsFindMarkersPrintedUpToGrey127) {
    // At distance 4 the marker is 640 / 4 = 160 px wide, so its size is no obstacle and the grey
    // level alone decides whether it is found.
    const Pose pose = VelmoraTest::facingPose(4, 10, 15, -10);
    const MarkerDesign design = sceneDesigns()[0];
    for (const int black : {127, 128}) {
        SCOPED_TRACE(black);
        cv::Mat frame = VelmoraTest::plainBackground(kFrame, 255);
        VelmoraTest::drawDesign(frame, design, pose, camera());
        // Black becomes `black`, white (and alpha) stays 255, edges in between.
        frame.convertTo(frame, CV_8UC4, (255.0 - black) / 255.0, black);
        MarkerDetector classic = detector(false);
        classic.processFrame(frame, 1);
        // 127 is the last grey value that still counts as dark, so the two passes of the loop pin
        // the threshold from both sides.
        if (black <= 127) {
            ASSERT_EQ(classic.getFindMarkers().size(), 1u);
            EXPECT_EQ(classic.getFindMarkers()[0]->id, idOf(design));
        } else {
            EXPECT_TRUE(classic.getFindMarkers().empty());
        }
        MarkerDetector adaptive = detector(false);
        // Adds a local threshold to the default settings. Finding the marker at 128 shows that it
        // is readable and that only the fixed level kept the classic mode from it; exactly one
        // detection at 127 shows that a marker seen by both passes is reported once.
        adaptive.settings.adaptiveWindows = {0.1f};
        adaptive.processFrame(frame, 1);
        EXPECT_EQ(adaptive.getFindMarkers().size(), 1u);
    }
}

TEST(MarkerDetectorSettingsTest, SettingsAreTakenUpToTheirLimitsAndRejectedByNameBeyond) {
    using Settings = MarkerDetector::Settings;
    // The next representable double above the limit, so a check written with >= instead of > or
    // the other way round is caught by the pair of rows at the limit and just past it.
    const auto above = [](double limit) { return std::nextafter(limit, limit + 1); };
    // Float fields need a float neighbour: the double just above 4.0 would round back to 4.0f on
    // assignment and be accepted, while this gives about 4.0000005.
    const auto aboveF = [](float limit) { return std::nextafter(limit, limit + 1); };
    const struct {
        // Must occur in the exception's text, so renaming a setting or rewording its message means
        // changing the row as well. The NaN rows matter because each ordered comparison with NaN
        // is false: a check that only asks whether a value is too small or too large would let it
        // through.
        const char* field;
        std::function<void(Settings&)> set;
        bool accepted;
    } cases[] = {
        {"no threshold pass",
         [](Settings& s) {
             // Either kind of pass may be off, but with both gone there is no binary picture to
             // search, so the combination is refused although each value is valid alone.
             s.fixedThreshold = false;
             s.adaptiveWindows.clear();
         },
         false},
        {"adaptive window",
         [](Settings& s) {
             // One bad entry behind a good one: the check has to go through the whole list, not
             // just its first window.
             s.adaptiveWindows = {0.05f, 0};
         },
         false},
        {"adaptive window", [](Settings& s) { s.adaptiveWindows = {1.5f}; }, false},
        {"adaptiveOffset", [](Settings& s) { s.adaptiveOffset = 0; }, false},
        {"adaptiveOffset", [](Settings& s) { s.adaptiveOffset = 255; }, true},
        {"adaptiveOffset", [&](Settings& s) { s.adaptiveOffset = above(255); }, false},
        {"minContourFraction", [](Settings& s) { s.minContourFraction = -0.1f; }, false},
        {"minContourFraction", [](Settings& s) { s.minContourFraction = 4.0f; }, true},
        {"minContourFraction", [&](Settings& s) { s.minContourFraction = aboveF(4.0f); }, false},
        {"polygonTolerance", [](Settings& s) { s.polygonTolerance = 0; }, false},
        {"polygonTolerance", [](Settings& s) { s.polygonTolerance = 0.25; }, true},
        {"polygonTolerance", [&](Settings& s) { s.polygonTolerance = above(0.25); }, false},
        {"searchMaxSide", [](Settings& s) { s.searchMaxSide = -1; }, false},
        {"cellMargin", [](Settings& s) { s.cellMargin = 0.5f; }, false},
        {"cellMargin", [](Settings& s) { s.cellMargin = std::nanf(""); }, false},
        {"canonicalCellPixels", [](Settings& s) { s.canonicalCellPixels = -1; }, false},
        {"canonicalCellPixels", [](Settings& s) { s.canonicalCellPixels = 32; }, true},
        {"canonicalCellPixels", [](Settings& s) { s.canonicalCellPixels = 33; }, false},
        {"solvePnPMethod", [](Settings& s) { s.solvePnPMethod = cv::SOLVEPNP_P3P; }, false},
        {"minCandidateSide", [](Settings& s) { s.minCandidateSide = 4.0f; }, true},
        {"minCandidateSide", [](Settings& s) { s.minCandidateSide = std::nextafter(4.0f, 0.0f); },
         false},
        {"minCandidateSide", [](Settings& s) { s.minCandidateSide = std::nanf(""); }, false},
        {"sampledCellsBelow", [](Settings& s) { s.sampledCellsBelow = 16; }, true},
        {"sampledCellsBelow", [&](Settings& s) { s.sampledCellsBelow = aboveF(16); }, false},
        {"sampledCellsBelow", [](Settings& s) { s.sampledCellsBelow = -1; }, false},
        {"nearMissWindow", [](Settings& s) { s.nearMissWindow = 1; }, true},
        {"nearMissWindow", [&](Settings& s) { s.nearMissWindow = aboveF(1); }, false},
        {"nearMissWindow", [](Settings& s) { s.nearMissWindow = std::nanf(""); }, false},
        {"minCellContrast", [](Settings& s) { s.minCellContrast = 255; }, true},
        {"minCellContrast", [&](Settings& s) { s.minCellContrast = aboveF(255); }, false},
        {"minCellContrast", [](Settings& s) { s.minCellContrast = -1; }, false},
        {"minCellContrast", [](Settings& s) { s.minCellContrast = std::nanf(""); }, false},
    };
    const cv::Mat frame = VelmoraTest::plainBackground(kFrame);
    for (const auto& c : cases) {
        // A fresh detector per row, so a single row's change is the only departure from the robust
        // preset and a rejected value cannot spill into the next row.
        MarkerDetector d = detector(true);
        c.set(d.settings);
        try {
            // Settings are plain fields that can be assigned freely; they are judged here, when a
            // frame is processed. The frame is plain, so a rejection comes from the settings and
            // not from what is in the picture.
            d.processFrame(frame, 1);
            EXPECT_TRUE(c.accepted) << c.field << ": accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.accepted) << c.field << ": rejected at its limit: " << e.what();
            // Only std::invalid_argument is caught. Any other exception leaves the test body, and
            // GoogleTest reports that as a failure.
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
        }
    }
}

// Real photos, where synthetic frames cannot show what a camera does: a dim robot camera and a
// hand-held shot of printed markers.
TEST(MarkerDetectorSettingsTest, RealPhotos) {
    const struct Photo {
        const char* file;
        // The number is the one printed for the reader; the check does not use it. Expected ids
        // are computed from the rows, which must therefore be copied cell by cell in the right
        // orientation.
        std::vector<std::pair<int, std::vector<std::string>>> markers;  // printed id, rows
        // An exact count, not a minimum: a change that lets the classic mode find more markers in
        // the photo fails as well.
        size_t classicFinds;
    } photos[] = {
        {"duckietown-dt-apriltags/test_image.png",
         {{60, {"001101", "000010", "010101", "010111", "110001", "101110"}},
          {82, {"101101", "110001", "110101", "100110", "010101", "001000"}},
          {318, {"101111", "101010", "110000", "001110", "000111", "111011"}},
          {328, {"100110", "110001", "101100", "010101", "111000", "100000"}},
          {387, {"000100", "100110", "111110", "101101", "001011", "111101"}}},
         0},
        {"opencv-contrib-aruco-tutorial/singlemarkersoriginal.jpg",
         {{23, {"011001", "011010", "110000", "100110", "001100", "001100"}},
          {40, {"100110", "111111", "011000", "010111", "010111", "110100"}},
          {62, {"001100", "000100", "000101", "111111", "000011", "001011"}},
          {98, {"101000", "111011", "011100", "000011", "100010", "000001"}},
          {124, {"010010", "011011", "010100", "100111", "111100", "101011"}},
          {203, {"110000", "110110", "011110", "111100", "001101", "011101"}}},
         1},
    };
    for (const Photo& photo : photos) {
        const std::string path = std::string(VELMORA_TEST_PHOTOS_DIR) + "/" + photo.file;
        const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
        ASSERT_FALSE(bgr.empty()) << path;
        cv::Mat rgba;
        // imread delivers three channels in BGR order, whereas the frames drawn for the other
        // tests have four, so the photo is brought to RGBA first.
        cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
        std::vector<MarkerDesign> designs;
        std::vector<int> ids;
        for (const auto& [printed, rows] : photo.markers) {
            designs.push_back(VelmoraTest::designOf(rows));
            ids.push_back(idOf(designs.back()));
        }
        // A default matrix derived from the picture size, not a calibration of the camera that
        // took the photo. Accordingly only ids are compared here, not corners or poses.
        const cv::Mat cam(OpenCVVelmora::defaultCameraMatrix(rgba.size()));
        for (bool robust : {false, true}) {
            MarkerDetector d(cam, VelmoraTest::zeroDistortion(), designs);
            if (robust) d.settings = MarkerDetector::robustSettings();
            d.processFrame(rgba, 1);
            std::vector<int> found;
            for (const auto& m : d.getFindMarkers()) found.push_back(m->id);
            // The order of detections is not part of what is tested. Comparing the sorted lists
            // whole still catches missing, extra and repeated ids.
            std::sort(found.begin(), found.end());
            if (robust) {
                std::vector<int> expected = ids;
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(found, expected) << photo.file;
            } else {
                EXPECT_EQ(found.size(), photo.classicFinds) << photo.file;
            }
        }
    }
}

// A marker held up close: whatever its size, the corners are the ring's outer corners and the
// pose is as far away as the marker is. (Large markers once came back with their corners on an
// inner boundary of the ring, so the objects shrank.)
TEST(MarkerDetectorSettingsTest, CloseMarkersGetTheirOuterCornersAtEverySize) {
    for (const cv::Size frame : {cv::Size(640, 480), cv::Size(1280, 720), cv::Size(1920, 1080)}) {
        const cv::Mat cam = camera(frame);
        for (const double fraction : {0.05, 0.1, 0.2, 0.3, 0.45, 0.6, 0.75, 0.9}) {
            // From 24 px (0.05 of 480) to 972 px (0.9 of 1080), measured against the shorter side
            // so that the marker fits into the frame at each fraction.
            const double side = fraction * std::min(frame.width, frame.height);
            const Pose pose = VelmoraTest::facingPose(frame.width / side, 3, 4, -3);
            cv::Mat image = VelmoraTest::plainBackground(frame, 190);
            VelmoraTest::drawDesign(image, sceneDesigns()[0], pose, cam);
            cv::GaussianBlur(image, image, cv::Size(0, 0), 0.8);
            const VelmoraTest::Quad expected = VelmoraTest::projectCorners(pose, cam);
            // The classic contour filter needs a perimeter above a fifth of the width.
            const bool classicSees = 4 * side > frame.width / 5 + 8;
            for (const bool robust : {false, true}) {
                if (!robust && !classicSees) continue;
                const std::string what = (robust ? "robust, " : "classic, ") +
                                         std::to_string(frame.width) + " px frame, marker " +
                                         std::to_string(static_cast<int>(side)) + " px";
                // No design list is passed, unlike in the other tests here, yet the marker must
                // come back with id 89.
                MarkerDetector d(cam, VelmoraTest::zeroDistortion(), std::nullopt);
                if (robust) d.settings = MarkerDetector::robustSettings();
                d.processFrame(image, 1);
                ASSERT_EQ(d.getFindMarkers().size(), 1u) << what;
                const Marker& m = *d.getFindMarkers()[0];
                EXPECT_EQ(m.id, 89) << what;
                for (size_t k = 0; k < 4; ++k) {
                    // The classic mode is judged by its whole-pixel corners. Truncation alone can
                    // shift such a corner by up to one pixel along each axis, 1.41 px together,
                    // which the limit of 1.5 just covers.
                    const cv::Point2f found =
                        robust ? m.subPixelPoints[k] : cv::Point2f(m.points[k]);
                    EXPECT_LE(cv::norm(found - expected[k]), 1.5)
                        << what << ": corner " << k << " at " << found << ", drawn at "
                        << expected[k];
                }
                // Catches corners on the wrong boundary of the ring. This 5 x 5 design is 7 cells
                // wide with its ring, so corners on the inner boundary would make it look 5/7 as
                // large and thus 1.4 times as far away, well beyond the 2 percent allowed.
                const double distance = m.transformation(2, 3);
                EXPECT_NEAR(distance, pose.tvec[2], 0.02 * pose.tvec[2]) << what;
            }
        }
    }
}

// One camera view of a board. The tables of views fill it by position, so a field added or moved
// here shifts the meaning of the numbers in each row without a compile error.
struct BoardView {
    const char* name;
    cv::Size frame;
    int rows, columns;      // of the board's squares
    double heightFraction;  // of the frame's height that the board (with its margin) spans
    double rollDegrees, tiltXDegrees, tiltYDegrees;
    // The blur is applied before the light and the noise. A rightGain of 1 leaves the light even;
    // smaller values darken the side away from the lamp.
    double blurSigma, noiseSigma, rightGain;
};

// `board` seen as a camera would: in perspective, blurred, with sensor noise and a lamp on one
// side. Returns the frame; `expected` gets where each marker's corners landed.
cv::Mat boardView(const BoardView& view, const VelmoraTest::TouchingBoard& board,
                  std::vector<VelmoraTest::Quad>& expected) {
    const cv::Size size = view.frame;
    const cv::Mat cam = camera(size);
    // The board in front of the camera, its height the given part of the frame's.
    const double height = board.picture.rows;
    const double width = board.picture.cols;
    // The board's height is the unit of length here. A fraction of 0.8 in a 1280 x 720 frame gives
    // a distance of 1280 / 576 = 2.22 heights, at which the board spans 576 px before it is
    // tilted.
    const Pose pose =
        VelmoraTest::facingPose(size.width / (view.heightFraction * size.height), view.rollDegrees,
                                view.tiltXDegrees, view.tiltYDegrees);
    // Converts picture pixels to board heights and halves them: a picture 700 wide and 500 high
    // gets corners at x = -0.7 and 0.7, y = -0.5 and 0.5, so its proportions survive.
    const double half = 0.5 / height;
    const std::vector<cv::Point3f> outline = {
        {static_cast<float>(-width * half), static_cast<float>(-0.5), 0},
        {static_cast<float>(width * half), static_cast<float>(-0.5), 0},
        {static_cast<float>(width * half), static_cast<float>(0.5), 0},
        {static_cast<float>(-width * half), static_cast<float>(0.5), 0}};
    std::vector<cv::Point2f> projected;
    cv::projectPoints(outline, pose.rvec, pose.tvec, cam, cv::noArray(), projected);
    cv::Mat frame = VelmoraTest::clutterBackground(size, 11);
    // The outline runs clockwise from the top-left corner, and drawBoardAt() gets the projected
    // points in that order. The quads it returns are in the order of board.designs, which
    // expectEveryMarkerFound() relies on when it pairs them by index.
    expected = VelmoraTest::drawBoardAt(frame, board,
                                        {projected[0], projected[1], projected[2], projected[3]});
    cv::GaussianBlur(frame, frame, cv::Size(0, 0), view.blurSigma);
    VelmoraTest::applyUnevenLight(frame, view.rightGain);
    // Noise comes last, since the blur would otherwise smooth it away and leave a picture easier
    // than a camera's.
    VelmoraTest::applyExposure(frame, 1, view.noiseSigma, 3);
    return frame;
}

// Every marker of `board` found by `robust` with its outer corners, and nothing else.
void expectEveryMarkerFound(const MarkerDetector& robust, const VelmoraTest::TouchingBoard& board,
                            const std::vector<VelmoraTest::Quad>& expected,
                            const std::string& name) {
    // Counts the placed markers that were matched, for comparison with the number of detections at
    // the end.
    size_t found = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const cv::Point2f centre =
            (expected[i][0] + expected[i][1] + expected[i][2] + expected[i][3]) * 0.25f;
        const Marker* match = nullptr;
        for (const auto& m : robust.getFindMarkers()) {
            cv::Point2f c(0, 0);
            for (const auto& p : m->subPixelPoints) c += p * 0.25f;
            // Both the id and the place must agree. The centre does not depend on the order of the
            // corners, so a marker read in a wrong orientation is still matched here and then
            // fails the corner check.
            if (m->id == idOf(board.designs[i]) && cv::norm(c - centre) < 5) match = m.get();
        }
        if (match == nullptr) {
            // Does not stop the loop, so one run names each marker that is missing from the view.
            ADD_FAILURE() << name << ": marker " << i << " at " << centre << " not found";
            continue;
        }
        ++found;
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_LE(cv::norm(match->subPixelPoints[k] - expected[i][k]), 1.5)
                << name << ": marker " << i << " corner " << k;
        }
    }
    // With one match per placed marker, a higher number of detections means something was read
    // where no marker is, or one marker was reported twice.
    EXPECT_EQ(robust.getFindMarkers().size(), found) << name << ": false detections";
}

// A board of touching markers seen as a camera would. Every marker is found with its outer
// corners.
TEST(MarkerDetectorSettingsTest, RobustModeFindsEveryMarkerOfABoardWhoseMarkersTouch) {
    const BoardView views[] = {
        {"face-on", {1280, 720}, 5, 7, 0.8, 0, 0, 0, 0.7, 2, 1},
        {"turned and tilted", {1280, 720}, 5, 7, 0.8, 20, 30, -15, 1.0, 3, 0.6},
        {"steep, dim side", {1280, 720}, 5, 7, 0.8, -10, -45, 20, 1.2, 4, 0.35},
        {"small frame, searched at full size", {640, 480}, 5, 7, 0.8, 10, -25, 25, 0.8, 3, 0.7},
        {"edges across the pixel rows", {1280, 720}, 5, 7, 0.8, 45, 15, 10, 1.0, 3, 0.8},
        {"two markers meeting at one corner", {1280, 720}, 2, 2, 0.5, 30, 20, -10, 0.9, 3, 0.8},
        {"smaller squares, blurred", {640, 480}, 4, 4, 0.6, -20, 20, 20, 1.3, 3, 0.7},
    };
    for (const BoardView& view : views) {
        const VelmoraTest::TouchingBoard board =
            VelmoraTest::makeTouchingBoard(view.rows, view.columns, 5, 10, 40);
        std::vector<VelmoraTest::Quad> expected;
        const cv::Mat frame = boardView(view, board, expected);
        // The detector knows just the designs on this board, and its camera is built for the
        // view's own frame size.
        MarkerDetector robust = detector(true, board.designs, view.frame);
        robust.processFrame(frame, 1);
        expectEveryMarkerFound(robust, board, expected, view.name);
    }
}

// The screen before the edge fit refuses no marker that the readers read, down to the faint
// ones where the readers give up (a contrast of 20 to 26 grey levels under blur and noise): the
// markers found with it are those found without it.
TEST(MarkerDetectorSettingsTest, RobustScreenKeepsEveryFaintMarkerTheReadersRead) {
    const std::vector<MarkerDesign> tags = OpenCVVelmora::familyDesigns("apriltag:tag36h11");
    // Ring included, a tag is 8 cells wide, so these give sides of 24, 40 and 64 px.
    for (const int cellPixels : {3, 5, 8}) {
        // A contrast of 20 puts black at 90 and white at 110; at 40 they are 80 and 120. Both
        // colours stay below 127 throughout, so a fixed threshold at that level could not part
        // them.
        for (const double contrast : {20.0, 26.0, 31.0, 40.0}) {
            for (const size_t d : {0u, 91u, 250u, 400u}) {
                const std::string what = std::to_string(cellPixels) + " px a cell, contrast " +
                                         std::to_string(contrast) + ", tag " + std::to_string(d);
                cv::Mat frame = VelmoraTest::plainBackground(kFrame, 255);
                const float side = 8.0f * static_cast<float>(cellPixels);
                // The fractions .3 and .6 place the marker's edges between pixels. The shift by d
                // % 7 moves the tags by whole pixels only (0, 0, 5 and 1), so each lies at the
                // same offset to the pixel grid.
                VelmoraTest::drawDesignAt(
                    frame, tags[d],
                    VelmoraTest::squareCorners({200.3f + static_cast<float>(d % 7), 150.6f}, side));
                cv::GaussianBlur(frame, frame, cv::Size(0, 0), 0.8);
                // Black and white `contrast` grey levels apart about 100, with sensor noise.
                frame.convertTo(frame, -1, contrast / 255, 100 - 0.5 * contrast);
                VelmoraTest::applyExposure(frame, 1, 2, static_cast<std::uint32_t>(d) + 1);
                // Indexed by `screened`: element 0 holds the designs found with the screen off,
                // element 1 those found with it on.
                std::vector<int> found[2];
                for (const bool screened : {false, true}) {
                    MarkerDetector robust = detector(true, tags);
                    // Zero switches the screen off; the rest of the preset stays as it is, so a
                    // difference between the two runs can come from the screen alone.
                    if (!screened) robust.settings.minCellContrast = 0;
                    robust.processFrame(frame, 1);
                    for (const auto& m : robust.getFindMarkers())
                        found[screened].push_back(m->design);
                }
                // At the lowest contrasts both lists may be empty; what counts is that the screen
                // neither loses nor adds a marker.
                EXPECT_EQ(found[1], found[0]) << what;
                // The faintest that the readers still read are found at all.
                if (contrast >= 31) {
                    // Guards against the comparison above passing on two empty lists: from a
                    // contrast of 31 upwards exactly the drawn tag has to be found, given by its
                    // index in the family.
                    EXPECT_EQ(found[1], std::vector<int>{static_cast<int>(d)}) << what;
                }
            }
        }
    }
}

// A chessboard whose white squares hold the markers: its plain black squares, parted by the
// touching search, are screened out before their edges are fitted; its markers are all found,
// as with the screen off.
TEST(MarkerDetectorSettingsTest, RobustModeFindsTheMarkersOfAChessboardPastItsPlainSquares) {
    const BoardView views[] = {
        {"face-on", {1280, 720}, 5, 7, 0.85, 0, 0, 0, 0.7, 2, 1},
        {"turned and tilted, dim side", {1280, 720}, 5, 7, 0.85, 15, 30, -20, 1.0, 3, 0.5},
        {"small frame", {640, 480}, 4, 5, 0.85, -10, -20, 25, 0.8, 3, 0.7},
    };
    for (const BoardView& view : views) {
        const VelmoraTest::TouchingBoard board =
            VelmoraTest::makeChessboardWithMarkers(view.rows, view.columns, 6, 6, 70);
        std::vector<VelmoraTest::Quad> expected;
        const cv::Mat frame = boardView(view, board, expected);
        // The same frame is read with the screen off and at the preset's own value, so a failure
        // in only the second run points to the screen. Taking the value from robustSettings()
        // keeps the test in step when the preset is tuned.
        for (const float contrast : {0.0f, MarkerDetector::robustSettings().minCellContrast}) {
            MarkerDetector robust = detector(true, board.designs, view.frame);
            robust.settings.minCellContrast = contrast;
            robust.processFrame(frame, 1);
            // Besides finding the markers, this demands that the plain black squares yield no
            // detection, in both runs.
            expectEveryMarkerFound(robust, board, expected,
                                   std::string(view.name) + ", screen " + std::to_string(contrast));
        }
    }
}
