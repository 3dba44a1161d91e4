#include "detection/EdgeFit.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace OpenCVVelmora {
namespace {

constexpr int kSupersample = 8;

// A dark quadrilateral with corners `truth` (px, pixel centres at integers) on a light ground,
// drawn at eight times the size and averaged down, then blurred as by an unfocused lens.
cv::Mat renderBlurredQuad(const std::array<cv::Point2f, 4>& truth, double sigma) {
    constexpr int kShift = 4;
    std::vector<cv::Point> big;
    for (const cv::Point2f& p : truth) {
        // Pixel i of the small image averages big pixels 8i .. 8i + 7, centred on 8i + 3.5.
        const float s = static_cast<float>(1 << kShift);
        big.emplace_back(cvRound((p.x * kSupersample + 3.5f) * s),
                         cvRound((p.y * kSupersample + 3.5f) * s));
    }
    cv::Mat large(200 * kSupersample, 200 * kSupersample, CV_8UC1, cv::Scalar(220));
    cv::fillConvexPoly(large, big, cv::Scalar(30), cv::LINE_8, kShift);
    cv::Mat grey;
    cv::resize(large, grey, cv::Size(200, 200), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(grey, grey, cv::Size(), sigma);
    return grey;
}

// The outline and its four-vertex polygon, as the detector finds them.
struct Outline {
    std::vector<cv::Point> contour;
    std::vector<cv::Point2f> polygon;
};

Outline outlineOf(const cv::Mat& grey) {
    cv::Mat dark;
    cv::threshold(grey, dark, 127, 255, cv::THRESH_BINARY_INV);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(dark, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    EXPECT_EQ(contours.size(), 1u);
    Outline o;
    o.contour = contours.at(0);
    std::vector<cv::Point2f> points(o.contour.begin(), o.contour.end());
    cv::approxPolyDP(points, o.polygon, 0.05 * static_cast<double>(points.size()), true);
    return o;
}

double nearestDistance(cv::Point2f p, const std::array<cv::Point2f, 4>& truth) {
    double best = 1e9;
    for (const cv::Point2f& t : truth) best = std::min(best, cv::norm(p - t));
    return best;
}

TEST(EdgeFitTest, FitsTheCornersOfABlurredQuadWithinAFractionOfAPixel) {
    // Tilted and in perspective, so no side lies along a pixel row or column.
    const std::array<cv::Point2f, 4> truth = {cv::Point2f(52.3f, 41.7f), cv::Point2f(151.6f, 55.2f),
                                              cv::Point2f(141.9f, 148.4f),
                                              cv::Point2f(47.2f, 137.8f)};
    const cv::Mat grey = renderBlurredQuad(truth, 2.0);
    const Outline o = outlineOf(grey);
    ASSERT_EQ(o.polygon.size(), 4u);

    EdgeFitScratch scratch;
    std::array<cv::Point2f, 4> corners;
    ASSERT_TRUE(fitQuadEdges(o.contour, o.polygon, grey, 1, corners, scratch));
    for (size_t k = 0; k < 4; ++k) {
        // The blur rounds the corners: the polygon's vertex lies a pixel or more inside; the fit
        // is within half a pixel (a quarter, inwards, on this rendering).
        EXPECT_GT(nearestDistance(o.polygon[k], truth), 1.0) << "vertex " << k;
        EXPECT_LT(nearestDistance(corners[k], truth), 0.5) << "corner " << k;
        // In the polygon's order.
        EXPECT_LT(cv::norm(corners[k] - o.polygon[k]), 3.0) << "corner " << k;
    }

    // Traced on a half-size image, the outline lies off the edge; the wider first look finds it.
    Outline shifted = o;
    for (cv::Point& p : shifted.contour) p += cv::Point(1, 1);
    for (cv::Point2f& p : shifted.polygon) p += cv::Point2f(1, 1);
    ASSERT_TRUE(fitQuadEdges(shifted.contour, shifted.polygon, grey, 2, corners, scratch));
    for (size_t k = 0; k < 4; ++k) EXPECT_LT(nearestDistance(corners[k], truth), 0.5) << k;
}

TEST(EdgeFitTest, ADarkSpurAtACornerLeavesTheCornerWhereTheSidesMeet) {
    // A steeply seen marker whose thin light margin gives way at one corner: the dark ground
    // beyond joins its outline there, and the polygon's vertex follows the spur outwards.
    const std::array<cv::Point2f, 4> truth = {cv::Point2f(60.4f, 40.3f), cv::Point2f(120.2f, 52.6f),
                                              cv::Point2f(117.8f, 150.1f),
                                              cv::Point2f(58.7f, 138.4f)};
    cv::Mat grey = renderBlurredQuad(truth, 1.0);
    cv::line(grey, cv::Point(118, 149), cv::Point(126, 166), cv::Scalar(30), 3);
    cv::GaussianBlur(grey, grey, cv::Size(), 0.7);
    const Outline o = outlineOf(grey);
    ASSERT_EQ(o.polygon.size(), 4u);
    EXPECT_GT(nearestDistance(o.polygon[2], truth), 15.0) << "the vertex follows the spur";

    EdgeFitScratch scratch;
    std::array<cv::Point2f, 4> corners;
    ASSERT_TRUE(fitQuadEdges(o.contour, o.polygon, grey, 1, corners, scratch));
    for (size_t k = 0; k < 4; ++k) {
        // The spur's first pixels still pull the two sides it meets a little.
        EXPECT_LT(nearestDistance(corners[k], truth), 2.0) << "corner " << k;
    }
}

TEST(EdgeFitTest, RejectsOutlinesItCannotFit) {
    const std::array<cv::Point2f, 4> truth = {cv::Point2f(50, 50), cv::Point2f(150, 50),
                                              cv::Point2f(150, 150), cv::Point2f(50, 150)};
    const cv::Mat grey = renderBlurredQuad(truth, 1.0);
    const Outline o = outlineOf(grey);
    ASSERT_EQ(o.polygon.size(), 4u);

    struct Case {
        const char* name;
        std::vector<cv::Point> contour;
        std::vector<cv::Point2f> polygon;
    };
    std::vector<cv::Point2f> offContour = o.polygon;
    offContour[2] += cv::Point2f(0.0f, 7.0f);
    // Four points: sides of one point each, too short to fit.
    const std::vector<cv::Point> tiny = {{10, 10}, {11, 10}, {11, 11}, {10, 11}};
    const std::vector<cv::Point2f> tinyPolygon(tiny.begin(), tiny.end());
    const std::vector<Case> cases = {
        {"vertex not on the contour", o.contour, offContour},
        {"three vertices", o.contour, {o.polygon.begin(), o.polygon.begin() + 3}},
        {"sides too short", tiny, tinyPolygon},
        {"empty outline", {}, {}},
    };
    for (const Case& c : cases) {
        EdgeFitScratch scratch;
        std::array<cv::Point2f, 4> corners;
        EXPECT_FALSE(fitQuadEdges(c.contour, c.polygon, grey, 1, corners, scratch)) << c.name;
    }

    cv::Vec3f line;
    EXPECT_FALSE(fitSideLine({cv::Point2f(3, 4), cv::Point2f(3, 4)}, {0, 0}, line));
    EXPECT_FALSE(fitSideLine({cv::Point2f(3, 4)}, {0, 0}, line));
}

TEST(EdgeFitTest, ALineWithoutAStepNearItStaysWhereItIs) {
    const cv::Mat flat(50, 50, CV_8UC1, cv::Scalar(128));
    const std::vector<cv::Point2f> side = {{10, 20}, {20, 20}, {30, 20}, {40, 20}};
    cv::Vec3f line;
    ASSERT_TRUE(fitSideLine(side, {25, 0}, line));
    EXPECT_NEAR(line[1], 1.0f, 1e-6f);  // normal points away from the inside point
    EXPECT_NEAR(line[2], 20.0f, 1e-4f);
    const cv::Vec3f before = line;
    std::vector<cv::Point2f> scratch;
    moveOntoEdge(flat, line, side, 0.5f, scratch);
    EXPECT_EQ(line, before);
}

// A straight blurred edge under sensor noise, the line to move started 1.7 px off it: the moved
// line lands on the edge itself, not between it and where it started, whatever the noise.
TEST(EdgeFitTest, ANoisyEdgeIsFoundWhereItIsNotWhereTheLineStarted) {
    constexpr float kEdge = 24.3f;  // dark left of it, light right of it
    cv::Mat large(50 * kSupersample, 50 * kSupersample, CV_8UC1, cv::Scalar(220));
    large.colRange(0, cvRound((kEdge + 0.5f) * kSupersample)).setTo(30);
    cv::Mat clean;
    cv::resize(large, clean, cv::Size(50, 50), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(clean, clean, cv::Size(), 1.0);
    std::vector<cv::Point2f> side;
    for (int y = 5; y < 45; ++y) side.emplace_back(26.0f, static_cast<float>(y));
    double sum = 0, sumSquares = 0;
    constexpr int kFrames = 20;
    for (int f = 0; f < kFrames; ++f) {
        cv::Mat noise(clean.size(), CV_16SC1);
        cv::RNG(static_cast<std::uint64_t>(f + 1)).fill(noise, cv::RNG::NORMAL, 0, 5);
        cv::Mat grey;
        cv::add(clean, noise, grey, cv::noArray(), CV_8UC1);
        cv::Vec3f line;
        ASSERT_TRUE(fitSideLine(side, {0, 25}, line));
        std::vector<cv::Point2f> scratch;
        moveOntoEdge(grey, line, side, 1.0f, scratch);
        const double x = line[2] / line[0];  // a vertical line: x = c / a
        sum += x - kEdge;
        sumSquares += (x - kEdge) * (x - kEdge);
    }
    EXPECT_LT(std::abs(sum / kFrames), 0.05) << "bias, px";
    EXPECT_LT(std::sqrt(sumSquares / kFrames), 0.1) << "spread, px";
}

}  // namespace
}  // namespace OpenCVVelmora
