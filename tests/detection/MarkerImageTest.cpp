/*
 * Checks marker pictures cell by cell against a layout computed here from the design: quiet zone
 * outermost, then a one-cell black ring, then the data cells. The grey picture is tested at
 * several sizes, while the RGBA one is compared with a grey picture of the same design and so
 * leans on the first test for its layout. The last test covers arguments that must be refused with
 * std::invalid_argument.
 */
#include "detection/MarkerImage.h"

#include <gtest/gtest.h>

#include "DesignRows.h"
#include "MarkerScene.h"

using OpenCVVelmora::drawMarkerImage;
using OpenCVVelmora::drawMarkerImageRGBA;
using OpenCVVelmora::MarkerDesign;
using VelmoraTest::unusableDesigns;

namespace {

// Grey value at the centre of cell (column, row) of a picture with `cell` px cells.
int cellValue(const cv::Mat& picture, int cell, int column, int row) {
    // Adding half a cell lands inside the cell, away from its edges: with 6 px cells, cell (3, 2)
    // is read at x = 21, y = 15.
    return picture.at<uchar>(row * cell + cell / 2, column * cell + cell / 2);
}

}  // namespace

TEST(MarkerImageTest, LaysOutQuietZoneRingAndCells) {
    struct Case {
        int gridSize;
        int cellPixels;
        int quietZoneCells;
    };
    // The first case is 5 + 2 + 2 = 9 cells or 90 px a side; the second has no quiet zone and
    // comes to 5 cells or 35 px.
    const Case cases[] = {{5, 10, 1}, {3, 7, 0}, {8, 4, 2}, {1, 1, 1}};
    for (const Case& c : cases) {
        const MarkerDesign design = VelmoraTest::randomDesign(c.gridSize, 7);
        const cv::Mat picture = drawMarkerImage(design, c.cellPixels, c.quietZoneCells);
        const int cells = c.gridSize + 2 + 2 * c.quietZoneCells;
        ASSERT_EQ(picture.type(), CV_8UC1);
        ASSERT_EQ(picture.size(), cv::Size(cells * c.cellPixels, cells * c.cellPixels));
        // Only pure black and white, each cell uniform.
        EXPECT_EQ(cv::countNonZero((picture != 0) & (picture != 255)), 0);
        for (int row = 0; row < cells; ++row) {
            for (int col = 0; col < cells; ++col) {
                // Shifted so that 0 and gridSize + 1 are the ring and 1 to gridSize the data;
                // values outside that range are quiet zone.
                const int r = row - c.quietZoneCells;
                const int k = col - c.quietZoneCells;
                int expected;
                if (r < 0 || k < 0 || r > c.gridSize + 1 || k > c.gridSize + 1) {
                    expected = 255;  // quiet zone
                } else if (r == 0 || k == 0 || r == c.gridSize + 1 || k == c.gridSize + 1) {
                    expected = 0;  // ring
                } else {
                    // A true entry is black. The - 1 skips the ring, so r = 1, k = 1 reads
                    // data[0].
                    expected = design.data[(r - 1) * c.gridSize + (k - 1)] ? 0 : 255;
                }
                const cv::Mat region = picture(
                    cv::Rect(col * c.cellPixels, row * c.cellPixels, c.cellPixels, c.cellPixels));
                EXPECT_EQ(cv::countNonZero(region != expected), 0)
                    << "grid " << c.gridSize << " cell " << col << "," << row;
            }
        }
    }
}

TEST(MarkerImageTest, RgbaVariantIsTheSamePictureOpaque) {
    const MarkerDesign design = VelmoraTest::designOf({"011", "100", "010"});
    const cv::Mat grey = drawMarkerImage(design, 6, 1);
    const cv::Mat rgba = drawMarkerImageRGBA(design, 6, 1);
    ASSERT_EQ(rgba.type(), CV_8UC4);
    ASSERT_EQ(rgba.size(), grey.size());
    cv::Mat channels[4];
    cv::split(rgba, channels);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(cv::countNonZero(channels[c] != grey), 0);
    EXPECT_EQ(cv::countNonZero(channels[3] != 255), 0);
    EXPECT_EQ(cellValue(grey, 6, 2, 2), 255);  // data cell (0, 0) is white in row "100"
    EXPECT_EQ(cellValue(grey, 6, 3, 2), 0);
}

TEST(MarkerImageTest, RejectsBadArguments) {
    for (const MarkerDesign& design : unusableDesigns()) {
        EXPECT_THROW(drawMarkerImage(design, 10), std::invalid_argument);
    }
    const MarkerDesign valid;
    EXPECT_THROW(drawMarkerImage(valid, 0), std::invalid_argument);
    EXPECT_THROW(drawMarkerImage(valid, 10, -1), std::invalid_argument);
    EXPECT_THROW(drawMarkerImage(valid, 5000), std::invalid_argument);
    EXPECT_THROW(drawMarkerImageRGBA(valid, 0), std::invalid_argument);
    // The cell count of a huge grid is computed without overflowing int.
    MarkerDesign huge;
    // 50000 squared is 2500000000, above the 32-bit int maximum of 2147483647, so the message
    // shows the right count only if the product is formed in a wider type.
    huge.gridSize = 50000;
    try {
        drawMarkerImage(huge, 1);
        ADD_FAILURE() << "accepted a design without its cells";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("needs 2500000000"), std::string::npos) << e.what();
    }
}
