#include "detection/QuadFit.h"

#include <gtest/gtest.h>

#include <array>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "MarkerScene.h"

using OpenCVVelmora::fourVertexPolygon;

namespace {

using Contours = std::vector<std::vector<cv::Point>>;

// Counts the four-vertex answers compared (and, in `fives`, the five-vertex ones), so that a
// table that never reached the interesting case cannot pass unnoticed.
int expectSameAsApproxPolyDP(const std::vector<cv::Point>& contour, double epsilon,
                             const std::string& what, int* fives = nullptr) {
    // As the detector called it: the float contour, closed.
    const std::vector<cv::Point2f> points(contour.begin(), contour.end());
    std::vector<cv::Point2f> expected;
    cv::approxPolyDP(points, expected, epsilon, true);
    std::array<cv::Point, 4> quad;
    // One buffer for every call, as a detector's worker keeps one.
    static std::vector<std::int16_t> scratch;
    const bool four = fourVertexPolygon(contour, epsilon, quad, scratch);
    EXPECT_EQ(four, expected.size() == 4) << what << ": " << contour.size() << " points, epsilon "
                                          << epsilon << ", " << expected.size() << " vertices";
    // Up to five vertices, against the integer contour's fit, as the touching-marker search
    // took it.
    std::vector<cv::Point> expectedFew;
    cv::approxPolyDP(contour, expectedFew, epsilon, true);
    OpenCVVelmora::FewVertices polygon;
    const int vertices = OpenCVVelmora::fewVertexPolygon(contour, epsilon, 5, polygon, scratch);
    const bool few = expectedFew.size() == 4 || expectedFew.size() == 5;
    EXPECT_EQ(vertices, few ? static_cast<int>(expectedFew.size()) : 0)
        << what << ": " << contour.size() << " points, epsilon " << epsilon;
    if (few && vertices == static_cast<int>(expectedFew.size())) {
        for (size_t k = 0; k < expectedFew.size(); ++k)
            EXPECT_EQ(polygon[k], expectedFew[k]) << what << ", vertex " << k << " of " << vertices;
        if (fives && vertices == 5) ++*fives;
    }
    if (!four || expected.size() != 4) return 0;
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(quad[k], cv::Point(expected[k])) << what << ", vertex " << k;
    return 1;
}

void drawRandomShape(cv::Mat& picture, std::mt19937& random) {
    const int w = picture.cols;
    const int h = picture.rows;
    auto point = [&] {
        return cv::Point(static_cast<int>(random() % w), static_cast<int>(random() % h));
    };
    switch (random() % 4) {
        case 0: {
            std::vector<cv::Point> polygon;
            for (int k = 3 + static_cast<int>(random() % 4); k > 0; --k) polygon.push_back(point());
            cv::fillConvexPoly(picture, polygon, 255);
            break;
        }
        case 1:  // thin strokes: outlines that run back on themselves
            cv::line(picture, point(), point(), 255, 1 + static_cast<int>(random() % 3));
            break;
        case 2:
            cv::ellipse(
                picture, point(),
                cv::Size(2 + static_cast<int>(random() % 30), 2 + static_cast<int>(random() % 30)),
                static_cast<double>(random() % 180), 0, 360, 255, -1);
            break;
        default: {
            // Squares and rectangles at every angle, level ones included.
            const cv::RotatedRect box(cv::Point2f(point()),
                                      cv::Size2f(static_cast<float>(4 + random() % 60),
                                                 static_cast<float>(4 + random() % 60)),
                                      static_cast<float>(random() % 4 ? random() % 90 : 0));
            std::array<cv::Point2f, 4> corners;
            box.points(corners.data());
            std::vector<cv::Point> polygon;
            for (const auto& c : corners) polygon.emplace_back(cvRound(c.x), cvRound(c.y));
            cv::fillConvexPoly(picture, polygon, 255);
        }
    }
}

// Vertex for vertex against cv::approxPolyDP: the outlines of random shapes (convex polygons,
// rectangles at any angle, ellipses, strokes, with and without speckle), each at the tolerances
// the detector's settings allow; arbitrary point sequences (repeated points, no outline at all);
// and every outline of a cluttered scene's adaptive threshold.
TEST(QuadFitTest, GivesApproxPolyDPsQuadrilateralsAndPentagonsExactly) {
    std::mt19937 random(11);
    const std::array<double, 5> tolerances = {0.02, 0.04, 0.05, 0.1, 0.25};
    int quads = 0;
    int fives = 0;
    for (int i = 0; i < 1500; ++i) {
        cv::Mat picture(8 + static_cast<int>(random() % 100), 8 + static_cast<int>(random() % 100),
                        CV_8UC1, cv::Scalar(0));
        for (int s = 1 + static_cast<int>(random() % 5); s > 0; --s)
            drawRandomShape(picture, random);
        if (i % 2) {
            cv::Mat noise(picture.size(), CV_8UC1);
            cv::randu(noise, 0, 256);
            picture.setTo(0, noise > 240);
            picture.setTo(255, noise < 10);
        }
        Contours contours;
        cv::findContours(picture, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
        for (const auto& contour : contours) {
            for (const double t : tolerances) {
                quads += expectSameAsApproxPolyDP(contour, static_cast<double>(contour.size()) * t,
                                                  "picture " + std::to_string(i), &fives);
            }
        }
    }
    for (int i = 0; i < 20000; ++i) {
        std::vector<cv::Point> points(1 + random() % 30);
        for (auto& p : points)
            p = cv::Point(static_cast<int>(random() % 16), static_cast<int>(random() % 16));
        quads += expectSameAsApproxPolyDP(points, static_cast<double>(random() % 60) / 10,
                                          "sequence " + std::to_string(i), &fives);
    }
    const cv::Mat adaptive = VelmoraTest::clutterAdaptiveThreshold(cv::Size(640, 480), 5, 8);
    Contours contours;
    cv::findContours(adaptive, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
    for (const auto& contour : contours) {
        for (const double t : {0.04, 0.05})
            quads += expectSameAsApproxPolyDP(contour, static_cast<double>(contour.size()) * t,
                                              "cluttered scene", &fives);
    }
    EXPECT_GT(quads, 10000);
    EXPECT_GT(fives, 1000);
}

// Outlines of quadrilaterals far larger than any frame, spanning up to and past 32767 px (where
// the vector loops' 16-bit differences would overflow) and offset far from the origin.
TEST(QuadFitTest, LargeOutlinesAsApproxPolyDPGivesThem) {
    std::mt19937 random(3);
    int quads = 0;
    for (const int span : {1000, 32767, 32768, 40000, 200000}) {
        for (int i = 0; i < 40; ++i) {
            const cv::Point shift(static_cast<int>(random() % 100000) - 50000,
                                  static_cast<int>(random() % 100000) - 50000);
            std::array<cv::Point, 4> corners = {
                cv::Point(0, 0), cv::Point(span, static_cast<int>(random() % 100)),
                cv::Point(span - static_cast<int>(random() % 100), span / 2),
                cv::Point(static_cast<int>(random() % 100), span / 2)};
            std::vector<cv::Point> outline;
            for (size_t k = 0; k < 4; ++k) {
                const cv::Point a = corners[k];
                const cv::Point b = corners[(k + 1) % 4];
                const int steps = 10 + static_cast<int>(random() % 40);
                for (int t = 0; t < steps; ++t) {
                    outline.push_back(shift + a + (b - a) * t / steps +
                                      cv::Point(static_cast<int>(random() % 3) - 1,
                                                static_cast<int>(random() % 3) - 1));
                }
            }
            quads += expectSameAsApproxPolyDP(outline, static_cast<double>(span) * 0.01,
                                              "span " + std::to_string(span));
        }
    }
    EXPECT_GT(quads, 100);
}

TEST(QuadFitTest, NoQuadrilateralFromTooFewPoints) {
    std::array<cv::Point, 4> quad;
    std::vector<std::int16_t> scratch;
    EXPECT_FALSE(fourVertexPolygon({}, 1.0, quad, scratch));
    EXPECT_FALSE(fourVertexPolygon({{3, 4}}, 1.0, quad, scratch));
    EXPECT_FALSE(fourVertexPolygon({{0, 0}, {9, 0}, {9, 9}}, 0.5, quad, scratch));
}

}  // namespace
