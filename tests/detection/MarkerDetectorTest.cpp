/*
 * Checks a marker detector in two ways: stage by stage (contours, candidate quads, recognition,
 * pose) and end to end through processFrame. Frames are drawn from a known design and placement,
 * and the expected corners are computed from that same geometry. Corner lists are compared index
 * by index because their order carries the orientation: index 0 is the design's top-left corner
 * and the rest follow clockwise. A whole-frame test builds a detector for a camera, passes it a
 * frame and then reads the result list, which the detector holds until the next accepted frame
 * replaces it.
 */
#include "detection/MarkerDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "DesignRows.h"
#include "MarkerScene.h"

using OpenCVVelmora::Marker;
using OpenCVVelmora::MarkerDesign;
using OpenCVVelmora::MarkerDetector;
using VelmoraTest::Quad;

namespace {

// Written out rather than builtInDesign(): these tests pin the default design that printed markers
// carry.
MarkerDesign printedBuiltIn() {
    // The id 89 expected throughout the tests belongs to these five rows, so the two have to
    // change together.
    return VelmoraTest::designOf({"01111", "10001", "01000", "01000", "01000"});
}

// The focal length equals the frame width, so a face-on marker of s pixels lies about width / s
// side lengths away. Leaving out the designs passes nullopt, which selects the detector's built-in
// design; an empty vector is a different request and recognises nothing.
MarkerDetector detectorFor(cv::Size frame,
                           std::optional<std::vector<MarkerDesign>> designs = std::nullopt) {
    return MarkerDetector(VelmoraTest::cameraMatrix(frame.width, frame),
                          VelmoraTest::zeroDistortion(), std::move(designs));
}

// The outer boundary of `polygon` filled into an image, as findContours returns it, turned to
// start at the boundary point nearest to polygon[startCorner] (and reversed when asked).
std::vector<cv::Point> contourOf(const std::vector<cv::Point>& polygon, int startCorner = 0,
                                 bool reversed = false) {
    // The mask is 200 x 200, so polygon coordinates have to stay below 200 or the shape is clipped
    // and its contour changes.
    cv::Mat mask = cv::Mat::zeros(200, 200, CV_8UC1);
    cv::fillConvexPoly(mask, polygon, cv::Scalar(255), cv::LINE_8);
    // fillConvexPoly is not meant for a shape such as the dart, so a polygon that is not convex is
    // wiped and drawn again with fillPoly.
    if (!cv::isContourConvex(polygon)) {
        mask.setTo(0);
        const std::vector<std::vector<cv::Point>> polys{polygon};
        cv::fillPoly(mask, polys, cv::Scalar(255), cv::LINE_8);
    }
    std::vector<std::vector<cv::Point>> found;
    // CHAIN_APPROX_NONE keeps each boundary pixel as a point. This matters because the candidate
    // search scales its approximation tolerance with the number of points.
    cv::findContours(mask, found, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    EXPECT_EQ(found.size(), 1u);
    std::vector<cv::Point> contour = found.at(0);
    // Reversing comes before the rotation below; the other way round, the chosen start corner
    // would end up at the back of the list.
    if (reversed) std::reverse(contour.begin(), contour.end());
    const cv::Point target = polygon[static_cast<size_t>(startCorner)];
    const auto nearest = std::min_element(contour.begin(), contour.end(), [&](auto a, auto b) {
        return cv::norm(a - target) < cv::norm(b - target);
    });
    // Rotating changes only where the closed contour starts, not its direction or its points.
    std::rotate(contour.begin(), nearest, contour.end());
    return contour;
}

// `side` is the distance between corner points, so the filled shape covers side + 1 pixels:
// square({20, 20}, 40) reaches from 20 to 60 and has a perimeter of 160. The corners run clockwise
// in the image, where y points down.
std::vector<cv::Point> square(cv::Point topLeft, int side) {
    return {topLeft, topLeft + cv::Point(side, 0), topLeft + cv::Point(side, side),
            topLeft + cv::Point(0, side)};
}

// Turns a corner list into text, so that one EXPECT_EQ compares count, order and starting corner,
// and a failure prints both lists.
std::string corners(const std::vector<cv::Point>& points) {
    std::string s;
    for (const cv::Point& p : points)
        s += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    return s;
}

// Compares corner k with corner k, so the right quadrilateral with the wrong starting corner
// fails. The ASSERT on the size guards the indexing below, but it leaves only this helper; the
// calling test carries on.
void expectCornersNear(const std::vector<cv::Point>& points, const Quad& expected,
                       const std::string& what, double tolerance = 2.0) {
    ASSERT_EQ(points.size(), 4u) << what;
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_LE(cv::norm(cv::Point2f(points[k]) - expected[k]), tolerance)
            << what << ": corner " << k << " at " << points[k] << ", expected " << expected[k];
    }
}

// A frame with `design` drawn crisp and axis-aligned, the ring's outer pixels spanning
// topLeft .. topLeft + side - 1, turned `quarterTurns` clockwise.
Quad drawCrisp(cv::Mat& frame, const MarkerDesign& design, cv::Point topLeft, int side,
               int quarterTurns = 0) {
    // Integer coordinates are pixel centres, so the outline lies half a pixel outside the outer
    // pixels. For topLeft x = 250 and side 140 the edges are at 249.5 and 389.5, the black pixels
    // run from 250 to 389, and the returned corners are 139 apart.
    const Quad edges = VelmoraTest::squareCorners(cv::Point2f(topLeft) - cv::Point2f(0.5f, 0.5f),
                                                  static_cast<float>(side), quarterTurns);
    VelmoraTest::drawDesignAt(frame, design, edges);
    // The detector reports the outermost black pixels.
    return VelmoraTest::squareCorners(cv::Point2f(topLeft), static_cast<float>(side - 1),
                                      quarterTurns);
}

// Returns the first marker with this id, or nullptr if there is none. The pointer is borrowed from
// the list and is valid only while something still owns that marker.
const Marker* findId(const MarkerDetector::MarkerList& markers, int id) {
    for (const auto& m : markers) {
        if (m->id == id) return m.get();
    }
    return nullptr;
}

// Takes the upper-left 3 x 3 block of the 4 x 4 transformation; the fourth column holds the
// translation.
cv::Matx33f rotationOf(const Marker& m) {
    return cv::Matx33f(m.transformation(0, 0), m.transformation(0, 1), m.transformation(0, 2),
                       m.transformation(1, 0), m.transformation(1, 1), m.transformation(1, 2),
                       m.transformation(2, 0), m.transformation(2, 1), m.transformation(2, 2));
}

// The comparison is exact on purpose: the last row of a rigid transformation is constant and
// should carry no rounding error.
void expectLastRowExact(const Marker& m) {
    EXPECT_EQ(m.transformation(3, 0), 0.0f);
    EXPECT_EQ(m.transformation(3, 1), 0.0f);
    EXPECT_EQ(m.transformation(3, 2), 0.0f);
    EXPECT_EQ(m.transformation(3, 3), 1.0f);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Contours and candidates

TEST(MarkerDetectorTest, FindContoursKeepsContoursLongerThanTheBound) {
    // A filled 20 px square has 4 * 19 = 76 boundary points; a ring gives its outer boundary and
    // its hole.
    cv::Mat threshold = cv::Mat::zeros(120, 120, CV_8UC1);
    // With a Rect and FILLED exactly 20 x 20 pixels are set, which the count of 76 relies on. The
    // 60 px ring has an outer boundary of 4 * 59 = 236 points.
    cv::rectangle(threshold, cv::Rect(5, 5, 20, 20), cv::Scalar(255), cv::FILLED);
    cv::rectangle(threshold, cv::Rect(40, 40, 60, 60), cv::Scalar(255), cv::FILLED);
    cv::rectangle(threshold, cv::Rect(50, 50, 40, 40), cv::Scalar(0), cv::FILLED);
    auto detector = detectorFor({640, 480});
    // The list starts with a stale contour and is reused for each case, so the counts hold only if
    // findContours replaces the old content. With bound 0, appending would give 4 instead of 3.
    MarkerDetector::Contours contours{{{1, 1}}};
    // The bound is strict: the square's 76 points pass a bound of 75 but not one of 76.
    const struct {
        int minPoints;
        size_t count;
    } cases[] = {{0, 3}, {75, 3}, {76, 2}, {1000, 0}};
    for (const auto& c : cases) {
        detector.findContours(threshold, contours, c.minPoints);
        EXPECT_EQ(contours.size(), c.count) << "bound " << c.minPoints;
        for (const auto& contour : contours)
            EXPECT_GT(static_cast<int>(contour.size()), c.minPoints);
    }
}

TEST(MarkerDetectorTest, FindCandidatesKeepsConvexQuadsWithLongEnoughSides) {
    // The cases straddle the 10 px limit on the shortest side. A diamond 7 across and 7 down has
    // sides of sqrt(98), about 9.9 px, and fails; with 8 they are about 11.3 px and it passes. The
    // limit therefore applies to the length of a side, not to its x or y extent.
    const struct {
        const char* name;
        std::vector<cv::Point> polygon;
        bool candidate;
    } cases[] = {
        {"square, shortest side exactly 10 px", square({20, 20}, 10), true},
        {"diamond, sides 7 across and 7 down", {{27, 20}, {34, 27}, {27, 34}, {20, 27}}, false},
        {"diamond, sides 8 across and 8 down", {{28, 20}, {36, 28}, {28, 36}, {20, 28}}, true},
        {"rectangle 40 x 9", {{20, 20}, {60, 20}, {60, 29}, {20, 29}}, false},
        {"rectangle 40 x 10", {{20, 20}, {60, 20}, {60, 30}, {20, 30}}, true},
        {"triangle", {{20, 20}, {80, 20}, {50, 80}}, false},
        {"pentagon", {{50, 10}, {90, 40}, {75, 90}, {25, 90}, {10, 40}}, false},
        {"dart (four vertices, not convex)", {{20, 20}, {100, 60}, {20, 100}, {50, 60}}, false},
        // The approximation tolerance is 5 % of the point count (about 11 px here): a corner
        // cut 7 px deep still reads as a quad, one cut 18 px deep does not.
        {"square with a small chamfer", {{20, 20}, {70, 20}, {80, 30}, {80, 80}, {20, 80}}, true},
        {"square with a large chamfer", {{20, 20}, {55, 20}, {80, 45}, {80, 80}, {20, 80}}, false},
    };
    auto detector = detectorFor({640, 480});
    for (const auto& c : cases) {
        // A marker already in the list has to disappear, so a rejected shape must leave the list
        // empty.
        MarkerDetector::MarkerList candidates{std::make_shared<Marker>()};
        detector.findCandidates({contourOf(c.polygon)}, candidates);
        ASSERT_EQ(candidates.size(), c.candidate ? 1u : 0u) << c.name;
        // The accepted chamfered square is described by five points but comes out as a quad, so
        // its corners cannot be compared with the input polygon.
        if (c.candidate && c.polygon.size() == 4) {
            // A candidate carries id -1 until recognition gives it a real one.
            EXPECT_EQ(candidates[0]->id, -1) << c.name;
            EXPECT_EQ(corners(candidates[0]->points), corners(c.polygon)) << c.name;
        }
    }
}

// Feeds the same quad with four starting corners and both directions. The result has to begin at
// the contour's first corner and run clockwise: start 1 gives corners 1, 2, 3, 0, whether or not
// the contour was reversed.
TEST(MarkerDetectorTest, FindCandidatesOrdersCornersClockwiseKeepingCornerZero) {
    const std::vector<cv::Point> quad{{30, 20}, {120, 35}, {110, 130}, {25, 110}};
    auto detector = detectorFor({640, 480});
    for (int start = 0; start < 4; ++start) {
        for (bool reversed : {false, true}) {
            MarkerDetector::MarkerList candidates;
            detector.findCandidates({contourOf(quad, start, reversed)}, candidates);
            ASSERT_EQ(candidates.size(), 1u);
            std::vector<cv::Point> expected;
            for (int k = 0; k < 4; ++k) expected.push_back(quad[(start + k) % 4]);
            EXPECT_EQ(corners(candidates[0]->points), corners(expected))
                << "start " << start << (reversed ? " reversed" : "");
        }
    }
}

// Two candidates are near when the root mean square distance between corners of equal index is
// below 10 px. Of a near pair the one with the longer perimeter is dropped, and on a tie the later
// one.
TEST(MarkerDetectorTest, FindCandidatesRemovesTheLargerOfNearPairs) {
    const auto a = square({20, 20}, 40);
    const auto shifted1 = square({21, 20}, 40);
    const auto shifted9 = square({29, 20}, 40);
    const auto shifted10 = square({30, 20}, 40);
    // The outer square has perimeter 240 and the inner 216, with each corner 3 px in and 3 px down
    // or up, an rms distance of about 4.2 px. The outer one is dropped in either input order.
    const auto outer = square({20, 20}, 60);
    const auto inner = square({23, 23}, 54);
    // `a`, `mid` and `large` form a chain with sides 40, 46 and 52. Neighbours have squared corner
    // distances 0, 36, 72 and 36, an rms of 6 px, so they are near; `a` and `large` are 12 px
    // apart and are not. `large` therefore goes only if `mid`, itself removed because of `a`,
    // still counts in the comparison.
    const auto mid = square({20, 20}, 46);
    const auto large = square({20, 20}, 52);
    const struct {
        const char* name;
        MarkerDetector::Contours contours;
        std::vector<std::vector<cv::Point>> remaining;
    } cases[] = {
        {"equal perimeters: the later goes", {contourOf(a), contourOf(shifted1)}, {a}},
        {"rms distance 9 px is near", {contourOf(a), contourOf(shifted9)}, {a}},
        {"rms distance 10 px is not near", {contourOf(a), contourOf(shifted10)}, {a, shifted10}},
        {"enclosing first: the inner stays", {contourOf(outer), contourOf(inner)}, {inner}},
        {"enclosing second: the inner stays", {contourOf(inner), contourOf(outer)}, {inner}},
        {"corner lists starting elsewhere are not near",
         {contourOf(a, 0), contourOf(a, 1)},
         {a, {a[1], a[2], a[3], a[0]}}},
        {"a removed candidate still removes others",
         {contourOf(a), contourOf(mid), contourOf(large)},
         {a}},
    };
    auto detector = detectorFor({640, 480});
    for (const auto& c : cases) {
        MarkerDetector::MarkerList candidates;
        detector.findCandidates(c.contours, candidates);
        // Joining the corner lists into one string checks the surviving candidates, their order
        // and their starting corners in a single comparison.
        std::string got;
        for (const auto& m : candidates) got += corners(m->points) + " ";
        std::string expected;
        for (const auto& r : c.remaining) expected += corners(r) + " ";
        EXPECT_EQ(got, expected) << c.name;
    }
}

// Calls the recognition stage directly with one hand-made candidate. The candidate lists the
// corners in the design's own order, so recognition has no reordering to do and the refined points
// can be compared index by index.
TEST(MarkerDetectorTest, RecognizeMarkersRefinesCornersAndTruncatesThem) {
    const cv::Size size(640, 480);
    const cv::Mat cam = VelmoraTest::cameraMatrix(640, size);
    cv::Mat frame = VelmoraTest::plainBackground(size);
    const auto pose = VelmoraTest::facingPose(4, 25, 20, 10);
    VelmoraTest::drawDesign(frame, printedBuiltIn(), pose, cam);
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);

    const Quad projected = VelmoraTest::projectCorners(pose, cam);
    auto candidate = std::make_shared<Marker>();
    // Start 3 px off the true corners, so that the refinement window has work to do.
    for (const cv::Point2f& p : projected)
        candidate->points.emplace_back(cvRound(p.x) + 3, cvRound(p.y) - 3);
    // The expected corners come from running the same refinement here. The half window of 5 px
    // covers the 3 px offset in each axis. The comparison further down is exact, so a change to
    // the detector's window or stopping criteria may need the same change here.
    std::vector<cv::Point2f> refined(candidate->points.begin(), candidate->points.end());
    cv::cornerSubPix(grey, refined, cv::Size(5, 5), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01));
    std::vector<cv::Point> expected;
    bool roundingDiffers = false;
    for (const cv::Point2f& p : refined) {
        expected.emplace_back(static_cast<int>(p.x), static_cast<int>(p.y));
        // Truncation and rounding differ only when a fractional part reaches one half: 10.7
        // truncates to 10 but rounds to 11. At least one coordinate has to show this, or the test
        // could not tell the two apart.
        roundingDiffers |= cvRound(p.x) != expected.back().x || cvRound(p.y) != expected.back().y;
    }
    ASSERT_TRUE(roundingDiffers) << "the fixture must tell truncation from rounding";

    auto detector = detectorFor(size);
    MarkerDetector::MarkerList markers{candidate};
    detector.recognizeMarkers(grey, markers);
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0]->id, 89);
    EXPECT_EQ(corners(markers[0]->points), corners(expected));
}

// The last point is joined back to the first. The triangle gives 3 + 5 + 4 = 12, and two points
// count their distance there and back, 5 + 5 = 10. One point or none gives 0.
TEST(MarkerDetectorTest, PerimeterOfClosedPolygons) {
    const struct {
        std::vector<cv::Point> polygon;
        float length;
    } cases[] = {
        {square({3, 4}, 10), 40.0f},
        {{{0, 0}, {3, 0}, {0, 4}}, 12.0f},
        {{{5, 5}, {8, 9}}, 10.0f},
        {{{5, 5}}, 0.0f},
        {{}, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(MarkerDetector::perimeter(c.polygon), c.length) << corners(c.polygon);
    }
}

// ---------------------------------------------------------------------------------------------
// The whole pipeline

TEST(MarkerDetectorTest, FindsBuiltInDesignAtEveryRotationWithCornerZeroAtItsTopLeft) {
    const MarkerDesign builtIn = printedBuiltIn();
    const cv::Size size(640, 480);
    const cv::Mat cam = VelmoraTest::cameraMatrix(640, size);
    // Each quarter turn moves the design's top-left corner to another image corner, and drawCrisp
    // lists the expected corners from that turned position. A detector that always started at the
    // image's top-left would pass only for turn 0.
    for (int turn = 0; turn < 4; ++turn) {
        cv::Mat frame = VelmoraTest::plainBackground(size);
        const Quad expected = drawCrisp(frame, builtIn, {250, 170}, 140, turn);
        auto detector = detectorFor(size);
        detector.processFrame(frame, 1);
        ASSERT_EQ(detector.getFindMarkers().size(), 1u) << "quarter turns " << turn;
        EXPECT_EQ(detector.getFindMarkers()[0]->id, 89);
        expectCornersNear(detector.getFindMarkers()[0]->points, expected,
                          "quarter turns " + std::to_string(turn));
    }
    // These rolls are not multiples of 90 degrees. One pose supplies both the drawing and the
    // expected corners.
    for (double roll : {30.0, 135.0, -60.0, 200.0}) {
        cv::Mat frame = VelmoraTest::plainBackground(size);
        const auto pose = VelmoraTest::facingPose(5, roll, 15, -10);
        VelmoraTest::drawDesign(frame, builtIn, pose, cam);
        auto detector = detectorFor(size);
        detector.processFrame(frame, 1);
        ASSERT_EQ(detector.getFindMarkers().size(), 1u) << "roll " << roll;
        EXPECT_EQ(detector.getFindMarkers()[0]->id, 89);
        expectCornersNear(detector.getFindMarkers()[0]->points,
                          VelmoraTest::projectCorners(pose, cam), "roll " + std::to_string(roll));
    }
}

TEST(MarkerDetectorTest, FindsDesignsOfEveryGridSizeInOneFrame) {
    const cv::Size size(900, 600);
    cv::Mat frame = VelmoraTest::gradientBackground(size);
    std::vector<MarkerDesign> designs;
    std::vector<Quad> expected;
    for (int g = 3; g <= 8; ++g) {
        designs.push_back(VelmoraTest::randomDesign(g, 40 + g));
        // The markers stand three to a row at a pitch of 280 px. The side is the 150 px target
        // rounded up to a multiple of the g + 2 cells across, the grid plus the ring on both
        // sides: g = 5 gives 7 * (156 / 7) = 7 * 22 = 154. That is the largest of the six, so
        // neighbours stay at least 126 px apart.
        const int i = g - 3;
        const cv::Point topLeft(60 + (i % 3) * 280, 80 + (i / 3) * 280);
        // About 150 px, a whole number of pixels per cell.
        const int side = (g + 2) * ((150 + g + 1) / (g + 2));
        expected.push_back(drawCrisp(frame, designs.back(), topLeft, side, i % 4));
    }
    auto detector = detectorFor(size, designs);
    detector.processFrame(frame, 1);
    const auto& found = detector.getFindMarkers();
    // The count catches extra detections, while the lookup by id below makes the test independent
    // of the order of the results. It relies on the designs having different ids.
    EXPECT_EQ(found.size(), designs.size());
    for (size_t d = 0; d < designs.size(); ++d) {
        const Marker* m = findId(found, Marker::mat2id(VelmoraTest::bitGrid(designs[d])));
        ASSERT_NE(m, nullptr) << "grid size " << designs[d].gridSize;
        expectCornersNear(m->points, expected[d],
                          "grid size " + std::to_string(designs[d].gridSize));
    }
}

TEST(MarkerDetectorTest, CandidateMatchingTwoDesignsGivesOneMarkerPerDesign) {
    // The second design is the first turned a quarter turn clockwise: the same printed marker
    // read as it has its top-left corner at the first design's bottom-left.
    const MarkerDesign first = printedBuiltIn();
    const MarkerDesign turnedOnce =
        VelmoraTest::designFromGrid(Marker::rotate(VelmoraTest::bitGrid(first)));
    const cv::Size size(640, 480);
    cv::Mat frame = VelmoraTest::plainBackground(size);
    const Quad expected = drawCrisp(frame, first, {240, 160}, 140, 1);
    auto detector = detectorFor(size, std::vector<MarkerDesign>{first, turnedOnce});
    detector.processFrame(frame, 1);

    const auto& found = detector.getFindMarkers();
    ASSERT_EQ(found.size(), 2u);
    // Two separate Marker objects are needed because each reading has its own id, corner order and
    // pose; a shared one would be overwritten by the second design.
    EXPECT_NE(found[0].get(), found[1].get());
    // Results for one candidate come in the order of the design list.
    EXPECT_EQ(found[0]->id, 89);
    EXPECT_EQ(found[1]->id, 83);
    expectCornersNear(found[0]->points, expected, "first design");
    expectCornersNear(found[1]->points, {expected[3], expected[0], expected[1], expected[2]},
                      "second design");
    // Each pose belongs to its own reading: the second one's x axis runs up the first one's
    // left edge (-y) and its y axis along the first one's top edge (+x).
    const cv::Matx33f relative = rotationOf(*found[0]).t() * rotationOf(*found[1]);
    // The product of the transposed first rotation and the second gives the second marker's axes
    // as seen from the first, one per column: x becomes (0, -1, 0) and y becomes (1, 0, 0).
    EXPECT_LT(cv::norm(relative - cv::Matx33f(0, 1, 0, -1, 0, 0, 0, 0, 1)), 0.05);
}

TEST(MarkerDetectorTest, DesignListDecidesWhatIsRecognised) {
    const MarkerDesign builtIn = printedBuiltIn();
    const MarkerDesign other = VelmoraTest::designOf({"0111", "1001", "0100", "1100"});
    const cv::Size size(640, 480);
    cv::Mat frame = VelmoraTest::plainBackground(size);
    drawCrisp(frame, builtIn, {60, 100}, 140);
    drawCrisp(frame, other, {360, 100}, 180);
    const int otherId = Marker::mat2id(VelmoraTest::bitGrid(other));
    // The picture stays the same and only the list changes. An absent list and an empty one have
    // to remain distinct: the first finds id 89, the second nothing.
    const struct {
        const char* name;
        std::optional<std::vector<MarkerDesign>> designs;
        std::vector<int> ids;
    } cases[] = {
        {"absent: the built-in design", std::nullopt, {89}},
        {"empty: nothing", std::vector<MarkerDesign>{}, {}},
        {"only the other design", std::vector<MarkerDesign>{other}, {otherId}},
        {"both", std::vector<MarkerDesign>{other, builtIn}, {89, otherId}},
    };
    for (const auto& c : cases) {
        auto detector = detectorFor(size, c.designs);
        detector.processFrame(frame, 1);
        std::vector<int> ids;
        for (const auto& m : detector.getFindMarkers()) ids.push_back(m->id);
        // Both sides are sorted, so the order of the design list and of the markers in the picture
        // does not affect the outcome.
        std::sort(ids.begin(), ids.end());
        std::vector<int> expected = c.ids;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected) << c.name;
    }
}

TEST(MarkerDetectorTest, FindsMarkersOnClutterAndUnevenLight) {
    const cv::Size size(1280, 720);
    const cv::Mat cam = VelmoraTest::cameraMatrix(1280, size);
    std::vector<MarkerDesign> designs;
    for (int d = 0; d < 3; ++d) designs.push_back(VelmoraTest::randomDesign(5, 900 + d));
    const VelmoraTest::Pose poses[] = {VelmoraTest::facingPose(6, 20, 25, 0, -1.5, -0.5),
                                       VelmoraTest::facingPose(7, -70, 0, 30, 0.8, 0.6),
                                       VelmoraTest::facingPose(5, 160, -20, -20, 1.4, -0.6)};
    // The seed changes only the background; designs and poses stay the same. The count of exactly
    // 3 also fails if clutter is read as a marker.
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        cv::Mat frame = VelmoraTest::clutterBackground(size, seed);
        for (size_t d = 0; d < 3; ++d) VelmoraTest::drawDesign(frame, designs[d], poses[d], cam);
        // The light is applied after drawing, so it falls on the markers as well as on the
        // background.
        VelmoraTest::applyUnevenLight(frame, 0.7);
        auto detector = detectorFor(size, designs);
        detector.processFrame(frame, 1);
        const auto& found = detector.getFindMarkers();
        EXPECT_EQ(found.size(), 3u) << "seed " << seed;
        for (size_t d = 0; d < 3; ++d) {
            const Marker* m = findId(found, Marker::mat2id(VelmoraTest::bitGrid(designs[d])));
            ASSERT_NE(m, nullptr) << "seed " << seed << " design " << d;
            expectCornersNear(m->points, VelmoraTest::projectCorners(poses[d], cam),
                              "seed " + std::to_string(seed));
        }
    }
}

TEST(MarkerDetectorTest, GreyConversionWeightsChannelZeroAsBlue) {
    // Bytes (255, 100, 0): dark when channel 0 counts as blue (grey 88), light when it counts as
    // red (grey 135). The marker is only visible with the first reading.
    const cv::Size size(640, 480);
    cv::Mat frame = VelmoraTest::plainBackground(size, 255);
    drawCrisp(frame, printedBuiltIn(), {250, 170}, 140);
    cv::Mat grey;
    // This conversion only builds a mask of the black pixels. Black is 0 in either channel order,
    // so the choice of RGBA here does not affect what is being tested.
    cv::cvtColor(frame, grey, cv::COLOR_RGBA2GRAY);
    // Recolours just the black parts of the marker. Read as blue, green, red, the grey value is
    // 0.114 * 255 + 0.587 * 100, about 88; with channel 0 as red it is 0.299 * 255 + 0.587 * 100,
    // about 135.
    frame.setTo(cv::Scalar(255, 100, 0, 255), grey == 0);
    auto detector = detectorFor(size);
    detector.processFrame(frame, 1);
    ASSERT_EQ(detector.getFindMarkers().size(), 1u);
    EXPECT_EQ(detector.getFindMarkers()[0]->id, 89);
}

TEST(MarkerDetectorTest, ContourLengthBoundIsAFifthOfTheFrameWidth) {
    // A crisp 35 px marker has an outer boundary of 4 * 34 = 136 points.
    const MarkerDesign builtIn = printedBuiltIn();
    // The widths sit on both sides of an integer division: 675 and 679 give a bound of 135, which
    // 136 points exceed, while 680 and 684 give 136, which they do not.
    for (int width : {675, 679, 680, 684}) {
        const cv::Size size(width, 300);
        cv::Mat frame = VelmoraTest::plainBackground(size);
        drawCrisp(frame, builtIn, {100, 100}, 35);
        auto detector = detectorFor(size);
        detector.processFrame(frame, 1);
        EXPECT_EQ(detector.getFindMarkers().size(), width / 5 < 136 ? 1u : 0u) << "width " << width;
    }
}

TEST(MarkerDetectorTest, ResultListIsReplacedInPlaceAndMarkersOutliveIt) {
    const cv::Size size(640, 480);
    cv::Mat withMarker = VelmoraTest::plainBackground(size);
    drawCrisp(withMarker, printedBuiltIn(), {250, 170}, 140);
    const cv::Mat empty = VelmoraTest::plainBackground(size);
    auto detector = detectorFor(size);
    // The address is taken once, before any frame, and used throughout. This works only because
    // getFindMarkers returns a reference to one list that is refilled rather than exchanged.
    const auto* list = &detector.getFindMarkers();
    EXPECT_TRUE(list->empty());

    detector.processFrame(withMarker, 1);
    ASSERT_EQ(list->size(), 1u);
    // Holding a share keeps the marker alive after the list drops it. It also makes the address
    // check below meaningful, since the memory of a live object cannot be reused for a new one.
    const std::shared_ptr<Marker> held = (*list)[0];
    // A copy of the corners, to show at the end that later frames did not change the held marker.
    const std::vector<cv::Point> heldPoints = held->points;

    detector.processFrame(withMarker, 1);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_NE((*list)[0].get(), held.get()) << "every frame reports new markers";

    detector.processFrame(empty, 1);
    EXPECT_EQ(&detector.getFindMarkers(), list);
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(held->id, 89);
    EXPECT_EQ(corners(held->points), corners(heldPoints));
}

TEST(MarkerDetectorTest, ScaleHasNoEffect) {
    const cv::Size size(640, 480);
    cv::Mat frame = VelmoraTest::clutterBackground(size, 5);
    VelmoraTest::drawDesign(frame, printedBuiltIn(), VelmoraTest::facingPose(5, 40, 10, 20),
                            VelmoraTest::cameraMatrix(640, size));
    auto reference = detectorFor(size);
    reference.processFrame(frame, 1);
    ASSERT_EQ(reference.getFindMarkers().size(), 1u);
    // Zero and a negative value are included, so the argument must not reach a division or a
    // resize. Corners and transformations have to equal the reference exactly, without tolerance.
    for (float scale : {0.5f, 2.0f, 0.0f, -1.0f}) {
        auto detector = detectorFor(size);
        detector.processFrame(frame, scale);
        ASSERT_EQ(detector.getFindMarkers().size(), 1u) << scale;
        EXPECT_EQ(corners(detector.getFindMarkers()[0]->points),
                  corners(reference.getFindMarkers()[0]->points));
        EXPECT_EQ(cv::norm(detector.getFindMarkers()[0]->transformation,
                           reference.getFindMarkers()[0]->transformation, cv::NORM_INF),
                  0.0);
    }
}

TEST(MarkerDetectorTest, AcceptsAnySizeOfFrameAndSubViews) {
    // For the widths 1, 2 and 3 the contour length bound, width / 5, is 0, so it filters out
    // nothing that has points. The detector is still set up for 640 x 480: the frame need not
    // match the size the camera matrix was made for.
    for (cv::Size size : {cv::Size(1, 1), cv::Size(3, 2), cv::Size(2, 500), cv::Size(17, 9)}) {
        auto detector = detectorFor({640, 480});
        detector.processFrame(VelmoraTest::plainBackground(size, 0), 1);
        EXPECT_TRUE(detector.getFindMarkers().empty()) << size;
    }
    // A view into a larger picture: corners are relative to the view.
    cv::Mat big = VelmoraTest::plainBackground({800, 600});
    drawCrisp(big, printedBuiltIn(), {300, 250}, 140);
    // The view shares the memory of the larger picture, so its rows are not adjacent and have to
    // be reached through the row step. The marker at (300, 250) appears at (300 - 100, 250 - 50) =
    // (200, 200).
    const cv::Mat view = big(cv::Rect(100, 50, 640, 480));
    auto detector = detectorFor(view.size());
    detector.processFrame(view, 1);
    ASSERT_EQ(detector.getFindMarkers().size(), 1u);
    expectCornersNear(detector.getFindMarkers()[0]->points,
                      VelmoraTest::squareCorners({200, 200}, 139), "view");
}

TEST(MarkerDetectorTest, RejectsFramesOfOtherTypesAndKeepsTheLastResult) {
    const cv::Size size(640, 480);
    cv::Mat frame = VelmoraTest::plainBackground(size);
    drawCrisp(frame, printedBuiltIn(), {250, 170}, 140);
    auto detector = detectorFor(size);
    detector.processFrame(frame, 1);
    ASSERT_EQ(detector.getFindMarkers().size(), 1u);

    cv::Mat bgr;
    cv::cvtColor(frame, bgr, cv::COLOR_RGBA2RGB);
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_RGBA2GRAY);
    cv::Mat floats;
    frame.convertTo(floats, CV_32FC4);
    // Each entry differs from an 8-bit, four-channel frame in its own way: no data, three
    // channels, one channel, and four channels of floats.
    const cv::Mat badFrames[] = {cv::Mat(), bgr, grey, floats};
    for (const cv::Mat& bad : badFrames) {
        // A try block is used instead of EXPECT_THROW so that the message can be checked too; it
        // has to name the expected type, CV_8UC4.
        try {
            detector.processFrame(bad, 1);
            ADD_FAILURE() << "accepted " << cv::typeToString(bad.type());
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("CV_8UC4"), std::string::npos) << e.what();
        }
        // The type has to be checked before the result list is touched, or a rejected frame would
        // lose the markers of the last good one.
        EXPECT_EQ(detector.getFindMarkers().size(), 1u);
    }
}

// Missing cells are reported as out_of_range and an unusable grid size as invalid_argument. Both
// messages give the index of the design in the list, so a caller can tell which entry was refused.
TEST(MarkerDetectorTest, ConstructionRejectsUnusableDesigns) {
    MarkerDesign shortData;
    // The default grid needs 5 * 5 = 25 cells, so 24 is one too few.
    shortData.data.resize(24);
    MarkerDesign zero;
    zero.gridSize = 0;
    MarkerDesign negative;
    negative.gridSize = -3;
    MarkerDesign tooLarge;
    tooLarge.gridSize = 99;
    // The data matches the grid size here, so the refusal can only come from the size itself. 98
    // is the largest accepted size and 99 the first one refused.
    tooLarge.data.resize(99 * 99);
    MarkerDesign largest;
    largest.gridSize = 98;
    largest.data.resize(98 * 98);
    const MarkerDesign ok;
    const cv::Size size(640, 480);

    try {
        // A usable design comes first, so the message has to say "design 1"; an index fixed at 0
        // would fail.
        detectorFor(size, std::vector<MarkerDesign>{ok, shortData});
        ADD_FAILURE() << "short data accepted";
    } catch (const std::out_of_range& e) {
        const std::string message = e.what();
        for (const char* part : {"design 1", "24", "25"}) {
            EXPECT_NE(message.find(part), std::string::npos) << message;
        }
    }
    for (const MarkerDesign& bad : {zero, negative, tooLarge}) {
        try {
            detectorFor(size, std::vector<MarkerDesign>{bad});
            ADD_FAILURE() << "grid size " << bad.gridSize << " accepted";
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("design 0"), std::string::npos) << message;
            EXPECT_NE(message.find(std::to_string(bad.gridSize)), std::string::npos) << message;
        }
    }
    EXPECT_NO_THROW(detectorFor(size, std::vector<MarkerDesign>{largest}));
}

TEST(MarkerDetectorTest, ConstructionRejectsMalformedCameraModels) {
    const cv::Mat cam = VelmoraTest::cameraMatrix(640, {640, 480});
    const cv::Mat dist = VelmoraTest::zeroDistortion();
    // The camera matrix has to be 3 x 3 and of a floating-point type: wrong shape, no data and
    // 8-bit integers are each refused.
    EXPECT_THROW(MarkerDetector(cv::Mat::eye(2, 2, CV_64FC1), dist), std::invalid_argument);
    EXPECT_THROW(MarkerDetector(cv::Mat(), dist), std::invalid_argument);
    EXPECT_THROW(MarkerDetector(cv::Mat::eye(3, 3, CV_8UC1), dist), std::invalid_argument);
    // Three coefficients are too few. The 2 x 4 matrix has eight elements, a count OpenCV's
    // distortion model does allow, but it is refused because it is not a single row or column.
    EXPECT_THROW(MarkerDetector(cam, cv::Mat::zeros(1, 3, CV_64FC1)), std::invalid_argument);
    EXPECT_THROW(MarkerDetector(cam, cv::Mat::zeros(2, 4, CV_64FC1)), std::invalid_argument);
    // Distortion may be empty, and it may be a column in single precision as well as a row of
    // doubles.
    EXPECT_NO_THROW(MarkerDetector(cam, cv::Mat()));
    EXPECT_NO_THROW(MarkerDetector(cam, cv::Mat::zeros(5, 1, CV_32FC1)));
}

// ---------------------------------------------------------------------------------------------
// Pose

TEST(MarkerDetectorTest, PoseOfFaceOnMarkerUprightAndTurned) {
    // f = 640 px and a 64 px marker at the centre: about 10 side lengths away.
    const cv::Size size(640, 480);
    // The translation is measured in marker sides. The marker spans 288 to 352 and 208 to 272,
    // centred on (320, 240), so x and y should be close to 0. After one clockwise quarter turn the
    // marker's x axis points down the image, which is the first column (0, 1, 0).
    const struct {
        int quarterTurns;
        cv::Matx33f rotation;
    } cases[] = {
        {0, cv::Matx33f::eye()},
        {1, cv::Matx33f(0, -1, 0, 1, 0, 0, 0, 0, 1)},
        {2, cv::Matx33f(-1, 0, 0, 0, -1, 0, 0, 0, 1)},
    };
    for (const auto& c : cases) {
        cv::Mat frame = VelmoraTest::plainBackground(size);
        drawCrisp(frame, printedBuiltIn(), {288, 208}, 64, c.quarterTurns);
        auto detector = detectorFor(size);
        detector.processFrame(frame, 1);
        ASSERT_EQ(detector.getFindMarkers().size(), 1u);
        const Marker& m = *detector.getFindMarkers()[0];
        EXPECT_LT(cv::norm(rotationOf(m) - c.rotation), 0.1) << "turns " << c.quarterTurns;
        EXPECT_NEAR(m.transformation(0, 3), 0.0f, 0.05);
        EXPECT_NEAR(m.transformation(1, 3), 0.0f, 0.05);
        // The reported corners are the outermost pixels, 63 px apart rather than 64, so the depth
        // comes out nearer 640 / 63, about 10.16. The tolerance has to leave room for that.
        EXPECT_NEAR(m.transformation(2, 3), 10.0f, 0.35);
        expectLastRowExact(m);
    }
}

TEST(MarkerDetectorTest, PoseMatchesTheRenderedPose) {
    const cv::Size size(1280, 720);
    const cv::Mat cam = VelmoraTest::cameraMatrix(1000, size);
    const VelmoraTest::Pose poses[] = {
        VelmoraTest::facingPose(6, 0, 30, 0),
        VelmoraTest::facingPose(5, 45, 0, -35),
        VelmoraTest::facingPose(8, -120, 20, 25, 1.5, -1),
        VelmoraTest::facingPose(4, 10, -40, 10, -0.8, 0.5),
    };
    for (const auto& pose : poses) {
        cv::Mat frame = VelmoraTest::gradientBackground(size);
        VelmoraTest::drawDesign(frame, printedBuiltIn(), pose, cam);
        // Built directly because detectorFor would set the focal length to the frame width of
        // 1280, while these frames are rendered with 1000.
        MarkerDetector detector(cam, VelmoraTest::zeroDistortion());
        detector.processFrame(frame, 1);
        ASSERT_EQ(detector.getFindMarkers().size(), 1u) << pose.rvec << pose.tvec;
        const Marker& m = *detector.getFindMarkers()[0];
        cv::Matx33d expected;
        cv::Rodrigues(pose.rvec, expected);
        // The norm of the difference of two rotations is 2 * sqrt(2) * sin(angle / 2), so 0.1
        // allows an error of about 4 degrees.
        EXPECT_LT(cv::norm(cv::Matx33d(rotationOf(m)) - expected), 0.1) << pose.rvec << pose.tvec;
        const cv::Vec3d t(m.transformation(0, 3), m.transformation(1, 3), m.transformation(2, 3));
        // The allowed error grows with the distance: a depth of 8 sides permits 0.24 sides.
        EXPECT_LT(cv::norm(t - pose.tvec), 0.03 * pose.tvec[2]) << t << " vs " << pose.tvec;
        expectLastRowExact(m);
    }
}

TEST(MarkerDetectorTest, EstimatePositionMapsMarkerCornersOntoImageCorners) {
    const cv::Size size(640, 480);
    const cv::Mat cam = VelmoraTest::cameraMatrix(600, size);
    MarkerDetector detector(cam, VelmoraTest::zeroDistortion());
    MarkerDetector::MarkerList markers;
    for (const auto& pts :
         {std::vector<cv::Point>{{200, 150}, {330, 160}, {320, 290}, {190, 280}},
          std::vector<cv::Point>{{400, 300}, {420, 380}, {340, 400}, {320, 320}}}) {
        auto m = std::make_shared<Marker>();
        m->points = pts;
        m->id = 5;
        // Filled with 7 beforehand so that an element estimatePosition fails to write shows up,
        // above all in the constant last row.
        m->transformation = cv::Matx44f::all(7.0f);
        markers.push_back(m);
    }
    detector.estimatePosition(markers);
    const cv::Matx33d k(cam);
    // The marker's own coordinates: a unit square centred on the origin in the plane z = 0, with y
    // pointing down, listed in the same order as the image corners.
    const cv::Vec4f corners3d[] = {
        {-0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}, {0.5f, 0.5f, 0, 1}, {-0.5f, 0.5f, 0, 1}};
    for (const auto& m : markers) {
        expectLastRowExact(*m);
        EXPECT_EQ(m->id, 5);
        // Checked separately because dividing by a negative depth would also give image points, so
        // the projection test alone would not show that the marker lies in front of the camera.
        EXPECT_GT(m->transformation(2, 3), 0.0f);
        for (size_t c = 0; c < 4; ++c) {
            const cv::Vec4f p = m->transformation * corners3d[c];
            const cv::Vec3d projected = k * cv::Vec3d(p[0], p[1], p[2]);
            // The division by depth completes the projection. The given corners are whole pixels
            // and need not be the exact image of a square, hence the tolerance of 1 px.
            const cv::Point2d image(projected[0] / projected[2], projected[1] / projected[2]);
            EXPECT_LT(cv::norm(image - cv::Point2d(m->points[c])), 1.0) << "corner " << c;
        }
    }
    MarkerDetector::MarkerList none;
    EXPECT_NO_THROW(detector.estimatePosition(none));
}

TEST(MarkerDetectorTest, CameraModelIsCopiedAtConstruction) {
    const cv::Size size(640, 480);
    cv::Mat frame = VelmoraTest::plainBackground(size);
    drawCrisp(frame, printedBuiltIn(), {200, 150}, 100);
    cv::Mat cam = VelmoraTest::cameraMatrix(640, size);
    cv::Mat dist = VelmoraTest::zeroDistortion();
    MarkerDetector detector(cam, dist);
    // Copying a cv::Mat only shares its data, so these writes would reach a detector that had not
    // cloned the matrices. The frame is processed after them on purpose.
    cam.at<double>(0, 0) = 100;
    dist.at<double>(0, 0) = 0.5;
    detector.processFrame(frame, 1);
    ASSERT_EQ(detector.getFindMarkers().size(), 1u);
    // The 100 px marker gives 640 / 100 = 6.4 with the original focal length; the altered value of
    // 100 does not fit that depth.
    EXPECT_NEAR(detector.getFindMarkers()[0]->transformation(2, 3), 6.4f, 0.3);
}
