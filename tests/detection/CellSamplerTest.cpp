#include "detection/CellSampler.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "MarkerScene.h"
#include "detection/MarkerFamilies.h"

namespace OpenCVVelmora {
namespace {

const cv::Size kFrame(120, 120);

// `design` drawn with its outer corners on `corners` over a mid-grey ground, blurred by
// `sigma` px and with sensor noise of 3 grey levels: a camera's view of a marker a few pixels a
// cell.
cv::Mat render(const MarkerDesign& design, const VelmoraTest::Quad& corners, double sigma) {
    cv::Mat frame = VelmoraTest::plainBackground(kFrame, 150);
    VelmoraTest::drawDesignAt(frame, design, corners);
    if (sigma > 0) cv::GaussianBlur(frame, frame, cv::Size(0, 0), sigma);
    VelmoraTest::applyExposure(frame, 1, 3, 5);
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_RGBA2GRAY);
    return grey;
}

// A square of `side` px about the frame's centre, turned a little and slightly foreshortened.
VelmoraTest::Quad quadOf(float side) {
    const cv::Point2f c(60.3f, 59.6f);
    const float a = 0.2f;
    const cv::Point2f u(std::cos(a), std::sin(a));
    const cv::Point2f v(-u.y, u.x);
    const float h = side / 2;
    return {c - u * h - v * h, c + u * h * 0.95f - v * h * 0.9f, c + u * h * 0.95f + v * h * 0.9f,
            c - u * h + v * h};
}

std::vector<unsigned char> cellsOf(const MarkerDesign& design) {
    std::vector<unsigned char> cells;
    for (bool black : design.data) cells.push_back(black ? 0 : 1);
    return cells;
}

TEST(CellSamplerTest, ReadsCellsOfTwoPixelsThroughBlurAndNoise) {
    const std::vector<MarkerDesign> tags = familyDesigns("apriltag:tag36h11");
    const struct {
        float side;  // px: 8 cells across
        double blur;
    } cases[] = {{14, 0.5}, {16, 0.7}, {20, 0.8}, {32, 1.0}, {64, 1.5}};
    for (const auto& c : cases) {
        for (const size_t d : {0u, 17u, 250u}) {
            SCOPED_TRACE("side " + std::to_string(c.side) + ", tag " + std::to_string(d));
            const VelmoraTest::Quad corners = quadOf(c.side);
            const cv::Mat grey = render(tags[d], corners, c.blur);
            CellSamples scratch;
            std::vector<unsigned char> read(36, 9);
            ASSERT_TRUE(sampleCells(grey, corners, 6, 0.25f, scratch, read.data()));
            EXPECT_EQ(read, cellsOf(tags[d]));
        }
    }
}

TEST(CellSamplerTest, RefusesWhatIsNoMarker) {
    const MarkerDesign tag = familyDesigns("apriltag:tag36h11")[3];
    const VelmoraTest::Quad corners = quadOf(24);
    CellSamples scratch;
    std::vector<unsigned char> read(36);

    ASSERT_TRUE(sampleCells(render(tag, corners, 0.5), corners, 6, 0.25f, scratch, read.data()));

    // A border cell painted white.
    cv::Mat broken = render(tag, corners, 0.5);
    const cv::Point2f borderCell = corners[0] + (corners[1] - corners[0]) * (3.5f / 8) +
                                   (corners[3] - corners[0]) * (0.5f / 8);
    cv::circle(broken, borderCell, 1, cv::Scalar(230), cv::FILLED);
    EXPECT_FALSE(sampleCells(broken, corners, 6, 0.25f, scratch, read.data()));

    // No margin lighter than the ring: a dark patch.
    cv::Mat dark = render(tag, corners, 0.5);
    cv::rectangle(dark, cv::Rect(20, 20, 80, 80), cv::Scalar(40), cv::FILLED);
    EXPECT_FALSE(sampleCells(dark, corners, 6, 0.25f, scratch, read.data()));

    // The margin half a cell outside the marker falls beyond the image.
    VelmoraTest::Quad atEdge = corners;
    const cv::Point2f shift = cv::Point2f(-0.6f, 0) - corners[0];
    for (cv::Point2f& p : atEdge) p += shift;
    EXPECT_FALSE(sampleCells(render(tag, corners, 0.5), atEdge, 6, 0.25f, scratch, read.data()));
}

TEST(CellSamplerTest, CountsLightRingCellsInsteadOfRefusing) {
    const MarkerDesign tag = familyDesigns("apriltag:tag36h11")[3];
    const VelmoraTest::Quad corners = quadOf(24);
    CellSamples scratch;
    std::vector<unsigned char> read(36);
    EXPECT_EQ(
        sampleCellsCountingRing(render(tag, corners, 0.5), corners, 6, 0.25f, scratch, read.data()),
        0);

    // Two border cells painted white: counted, and the data cells still read.
    cv::Mat broken = render(tag, corners, 0.5);
    for (const float along : {2.5f, 5.5f}) {
        const cv::Point2f borderCell = corners[0] + (corners[1] - corners[0]) * (along / 8) +
                                       (corners[3] - corners[0]) * (0.5f / 8);
        cv::circle(broken, borderCell, 1, cv::Scalar(230), cv::FILLED);
    }
    EXPECT_EQ(sampleCellsCountingRing(broken, corners, 6, 0.25f, scratch, read.data()), 2);
    EXPECT_EQ(read, cellsOf(tag));

    // Refused as sampleCells refuses: no margin lighter than the ring.
    cv::Mat dark = render(tag, corners, 0.5);
    cv::rectangle(dark, cv::Rect(20, 20, 80, 80), cv::Scalar(40), cv::FILLED);
    EXPECT_FALSE(sampleCellsCountingRing(dark, corners, 6, 0.25f, scratch, read.data()));
}

// The screen before the edge fit, through corners as the polygon gives them (up to a pixel and
// a half off): a marker's light cells stand out from its dark ring at every size and design,
// however few or placed they are; a plain dark square (a chessboard's) does not; a candidate
// the samples cannot cover is left to the reader.
TEST(CellSamplerTest, ScreensPlainSquaresButNoMarker) {
    const std::vector<MarkerDesign> tags = familyDesigns("apriltag:tag36h11");
    // A design with one light cell, in a corner of its data.
    MarkerDesign lonely = tags[0];
    std::fill(lonely.data.begin(), lonely.data.end(), true);
    lonely.data[0] = false;
    const cv::Point2f offsets[] = {{0, 0}, {1.5f, -1.2f}, {-1.4f, 1.5f}};
    for (const float side : {24.0f, 40.0f, 80.0f}) {
        for (const MarkerDesign& design : {tags[0], tags[17], tags[250], lonely}) {
            const VelmoraTest::Quad corners = quadOf(side);
            const cv::Mat grey = render(design, corners, 0.8);
            for (const cv::Point2f& offset : offsets) {
                SCOPED_TRACE("side " + std::to_string(side) + ", offset " +
                             std::to_string(offset.x));
                VelmoraTest::Quad polygon = corners;
                // The polygon's vertices are outline pixels: whole, each off its own way.
                for (size_t k = 0; k < 4; ++k) {
                    const cv::Point2f turned = k % 2 ? cv::Point2f(-offset.y, offset.x) : offset;
                    polygon[k] = cv::Point2f(cv::Point(polygon[k] + turned));
                }
                CellSamples scratch;
                EXPECT_TRUE(lightCellInside(grey, polygon, 6, 16, scratch));
            }
        }
        SCOPED_TRACE("plain square, side " + std::to_string(side));
        const VelmoraTest::Quad corners = quadOf(side);
        cv::Mat frame = VelmoraTest::plainBackground(kFrame, 150);
        std::vector<cv::Point> square(corners.begin(), corners.end());
        cv::fillConvexPoly(frame, square, cv::Scalar(40, 40, 40, 255), cv::LINE_AA);
        cv::GaussianBlur(frame, frame, cv::Size(0, 0), 0.8);
        VelmoraTest::applyExposure(frame, 1, 3, 5);
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_RGBA2GRAY);
        CellSamples scratch;
        EXPECT_FALSE(lightCellInside(grey, corners, 6, 16, scratch));
    }
    // A candidate reaching beyond the image.
    const VelmoraTest::Quad corners = quadOf(40);
    VelmoraTest::Quad outside = corners;
    for (cv::Point2f& p : outside) p.x -= 50;
    CellSamples scratch;
    EXPECT_TRUE(lightCellInside(render(tags[0], corners, 0.8), outside, 6, 16, scratch));
}

}  // namespace
}  // namespace OpenCVVelmora
