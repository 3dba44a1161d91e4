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

}  // namespace
}  // namespace OpenCVVelmora
