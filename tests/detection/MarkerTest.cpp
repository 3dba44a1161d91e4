/*
 * Tests how a marker's bit grid is turned, reduced to an id, compared with a design and read out
 * of a canonical image. Most cases build on one worked 5 x 5 grid whose ids after each quarter
 * turn are known, so the rotation, id and reading tests support each other. Grids here hold 1 for
 * white. Reading binarises the image it is given, so the tests build a fresh image for each
 * independent case.
 */
#include "detection/Marker.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>

#include "MarkerScene.h"

using OpenCVVelmora::Marker;
using OpenCVVelmora::MarkerDesign;

namespace {

// A bit grid (1 = white) from '0'/'1' characters, spaces skipped.
cv::Mat bits(int n, const char* cells) {
    // The string must hold exactly n * n digits, filled row by row: with n = 5, digit 7 goes to
    // row 1, column 2.
    cv::Mat grid(n, n, CV_8UC1);
    int i = 0;
    for (const char* c = cells; *c != '\0'; ++c) {
        if (*c == ' ') continue;
        grid.at<uchar>(i / n, i % n) = *c == '1' ? 1 : 0;
        ++i;
    }
    // EXPECT rather than ASSERT, because the fatal form can only be used in functions that return
    // void.
    EXPECT_EQ(i, n * n);
    return grid;
}

// The clone makes zero turns return an independent copy, so callers may change the result without
// touching the grid they passed in.
cv::Mat turned(const cv::Mat& grid, int quarterTurns) {
    cv::Mat out = grid.clone();
    for (int k = 0; k < quarterTurns; ++k) out = Marker::rotate(out);
    return out;
}

bool equal(const cv::Mat& a, const cv::Mat& b) {
    // The sizes are compared first because OpenCV throws when != is given matrices of different
    // sizes.
    return a.size() == b.size() && cv::countNonZero(a != b) == 0;
}

// Its rows give 16, 30, 55, 55 and 87 in the id calculation, and their exclusive or is the id 89.
const char* const kWorked = "10000 01110 10111 10111 10111";

}  // namespace

TEST(MarkerTest, NewMarkerIsUnidentifiedWithZeroPose) {
    const Marker marker;
    EXPECT_EQ(marker.id, -1);
    EXPECT_EQ(cv::norm(marker.transformation, cv::NORM_INF), 0.0);
    EXPECT_TRUE(marker.points.empty());
}

TEST(MarkerTest, RotateTurnsClockwiseAndLeavesInputAlone) {
    // Four different values show the direction: clockwise, the left column 1, 3 becomes the top
    // row 3, 1. A turn the other way would give 2, 4 on top.
    const cv::Mat grid = (cv::Mat_<uchar>(2, 2) << 1, 2, 3, 4);
    const cv::Mat copy = grid.clone();
    EXPECT_TRUE(equal(Marker::rotate(grid), (cv::Mat_<uchar>(2, 2) << 3, 1, 4, 2)));
    EXPECT_TRUE(equal(grid, copy));

    const cv::Mat worked = bits(5, kWorked);
    EXPECT_TRUE(equal(turned(worked, 4), worked));
    // The top row of the turned grid is the left column read bottom to top.
    const cv::Mat once = Marker::rotate(worked);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(once.at<uchar>(0, j), worked.at<uchar>(4 - j, 0));
}

TEST(MarkerTest, RotateRejectsNonSquareGrids) {
    EXPECT_THROW(Marker::rotate(cv::Mat::zeros(2, 3, CV_8UC1)), std::invalid_argument);
    EXPECT_THROW(Marker::rotate(cv::Mat::zeros(3, 3, CV_32FC1)), std::invalid_argument);
}

TEST(MarkerTest, Mat2idOfKnownGrids) {
    struct Case {
        const char* name;
        cv::Mat grid;
        int id;
    };
    // Each row contributes (row << (n - 1)) | its cells as bits, and the contributions are XORed.
    // For the all-black 5 x 5 grid only the row indices remain: 0 ^ 16 ^ 32 ^ 48 ^ 64 = 64. For
    // the all-white one it is 31 ^ 31 ^ 63 ^ 63 ^ 95 = 95.
    const cv::Mat worked = bits(5, kWorked);
    const Case cases[] = {
        {"worked example", worked, 89},
        {"one quarter turn", turned(worked, 1), 83},
        {"half turn", turned(worked, 2), 66},
        {"three quarter turns", turned(worked, 3), 88},
        {"all black", cv::Mat::zeros(5, 5, CV_8UC1), 64},
        {"all white", cv::Mat::ones(5, 5, CV_8UC1), 95},
        {"3 x 3 all white", cv::Mat::ones(3, 3, CV_8UC1), 7 ^ 7 ^ 15},
        {"single white cell", bits(1, "1"), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Marker::mat2id(c.grid), c.id) << c.name;
}

TEST(MarkerTest, Mat2idFirstCellOfOddRowSharesBitWithRowIndex) {
    // In a 5 x 5 grid the row index is shifted by 4, so an odd index already sets bit 4, the bit
    // of the row's first cell. Row 1 gives 16 | 14 = 30 whether that cell is white or black, so
    // different grids can share an id.
    for (int row : {1, 3}) {
        cv::Mat changed = bits(5, kWorked);
        changed.at<uchar>(row, 0) ^= 1;
        EXPECT_EQ(Marker::mat2id(changed), 89) << "row " << row;
    }
    // Row 2 gives 32, which leaves bit 4 free: clearing the first cell turns 55 into 39 and the id
    // changes.
    cv::Mat evenRow = bits(5, kWorked);
    evenRow.at<uchar>(2, 0) ^= 1;
    EXPECT_NE(Marker::mat2id(evenRow), 89);
}

TEST(MarkerTest, Mat2idOfLargeGridLosesHighBitsWithoutFault) {
    // 40 cells per row shift the row index out of a 32-bit value: each all-white row is then
    // 0xFFFFFFFF and an even number of rows cancels out.
    EXPECT_EQ(Marker::mat2id(cv::Mat::ones(40, 40, CV_8UC1)), 0);
    // With an odd number of rows one 0xFFFFFFFF is left over, which is -1 as an int. It equals the
    // value used for an unidentified marker.
    EXPECT_EQ(Marker::mat2id(cv::Mat::ones(39, 39, CV_8UC1)), -1);
}

TEST(MarkerTest, HammDistMarkerCountsDifferingCells) {
    const cv::Mat design = bits(5, kWorked);
    cv::Mat twoOff = design.clone();
    twoOff.at<uchar>(0, 0) ^= 1;
    twoOff.at<uchar>(4, 4) ^= 1;
    EXPECT_EQ(Marker::hammDistMarker(design, design), 0);
    EXPECT_EQ(Marker::hammDistMarker(twoOff, design), 2);
    // Subtracting from 1 swaps black and white, so all 25 cells differ.
    EXPECT_EQ(Marker::hammDistMarker(1 - design, design), 25);
    // Only the first n * n bytes count, row-major, whatever the shape of the bits.
    cv::Mat longer(1, 30, CV_8UC1, cv::Scalar(7));
    // Fills the first 25 bytes in place; the last five keep the value 7 and would raise the
    // distance if they were counted.
    design.reshape(1, 1).copyTo(longer.colRange(0, 25));
    EXPECT_EQ(Marker::hammDistMarker(longer, design), 0);
    // 16 bytes are too few for a design of 25 cells.
    EXPECT_THROW(Marker::hammDistMarker(cv::Mat::zeros(4, 4, CV_8UC1), design),
                 std::invalid_argument);
}

TEST(MarkerTest, GetMarkerIdFindsOrientationAndId) {
    // nRotations is how many clockwise quarter turns bring the shown grid onto the design, or
    // closest to it. The id belongs to the design, not to the grid as shown, and is -1 without an
    // exact match; the turn is still reported then.
    struct Case {
        const char* name;
        cv::Mat shown;   // grid in the canonical image
        cv::Mat design;  // grid searched for
        int id;
        int nRotations;
    };
    const cv::Mat worked = bits(5, kWorked);
    cv::Mat halfTurnOneOff = turned(worked, 2);
    halfTurnOneOff.at<uchar>(2, 2) ^= 1;
    const cv::Mat symmetric = bits(5, "10001 01010 00100 01010 10001");
    // One black cell differs from an all-white grid by one cell at every turn, which makes a
    // four-way tie.
    cv::Mat oneBlack = cv::Mat::ones(5, 5, CV_8UC1);
    oneBlack.at<uchar>(0, 1) = 0;
    const Case cases[] = {
        {"as read", worked, worked, 89, 0},
        {"one turn", worked, turned(worked, 1), 83, 1},
        {"two turns", worked, turned(worked, 2), 66, 2},
        {"three turns reports the design's id", worked, turned(worked, 3), 88, 3},
        {"half-turn symmetric keeps the lower turn", symmetric, symmetric,
         Marker::mat2id(symmetric), 0},
        {"no exact match: closest turn", worked, halfTurnOneOff, -1, 2},
        {"no exact match: equal distances keep the lowest turn", cv::Mat::ones(5, 5, CV_8UC1),
         oneBlack, -1, 0},
        {"3 x 3 grid", bits(3, "100 011 101"), turned(bits(3, "100 011 101"), 1),
         Marker::mat2id(turned(bits(3, "100 011 101"), 1)), 1},
    };
    for (const Case& c : cases) {
        cv::Mat image = VelmoraTest::canonicalImage(VelmoraTest::designFromGrid(c.shown));
        std::vector<int> nRotations{0};
        EXPECT_EQ(Marker::getMarkerId(image, nRotations, c.design), c.id) << c.name;
        ASSERT_EQ(nRotations.size(), 1u) << c.name;
        EXPECT_EQ(nRotations[0], c.nRotations) << c.name;
    }
}

TEST(MarkerTest, GetMarkerIdReadsEveryGridSizeOfTheCanonicalImage) {
    // Cells of 20, 16, 14, 12, 11 and 10 px; with 9 cells of 11 px the last pixel row and
    // column lie outside the grid and must not be read.
    for (int g = 3; g <= 8; ++g) {
        const MarkerDesign design = VelmoraTest::randomDesign(g, 100 + g);
        const cv::Mat grid = VelmoraTest::bitGrid(design);
        cv::Mat image = VelmoraTest::canonicalImage(design);
        std::vector<int> nRotations{0};
        EXPECT_EQ(Marker::getMarkerId(image, nRotations, grid), Marker::mat2id(grid))
            << "grid size " << g;
    }
}

TEST(MarkerTest, GetMarkerIdBinarisesWithOtsuInPlace) {
    // Low contrast, all above the fixed detection threshold: only a data-driven threshold
    // separates the cells.
    const cv::Mat worked = bits(5, kWorked);
    cv::Mat image = VelmoraTest::canonicalImage(VelmoraTest::designFromGrid(worked));
    // Black 0 becomes 150 and white 255 becomes 210. The noise adds 0 to 5, since randu excludes
    // its upper bound, so the two groups stay apart at 150 to 155 and 210 to 215.
    image.convertTo(image, CV_8UC1, 60.0 / 255.0, 150.0);
    cv::Mat noise(image.size(), CV_8UC1);
    cv::randu(noise, 0, 6);
    image += noise;

    std::vector<int> nRotations{0};
    EXPECT_EQ(Marker::getMarkerId(image, nRotations, worked), 89);
    EXPECT_EQ(cv::countNonZero((image != 0) & (image != 255)), 0);
    const cv::Mat afterFirst = image.clone();
    // A second search on the already binarised image must still work and leave its pixels
    // unchanged, so one image can be tried against several designs.
    EXPECT_EQ(Marker::getMarkerId(image, nRotations, turned(worked, 1)), 83);
    EXPECT_TRUE(equal(image, afterFirst));
}

TEST(MarkerTest, GetMarkerIdBorderCellHalfWhiteIsBlack) {
    // Border cells (column, row) of a 5 x 5 design: corners, top and bottom rows, side columns.
    const cv::Point borderCells[] = {{0, 0}, {3, 0}, {6, 6}, {0, 4}, {6, 2}};
    // A 5 x 5 design with its border is 7 cells wide, so each cell is 14 px in the canonical
    // image. Half of its 196 pixels is 98: 98 white ones still count as black, and 99 make the
    // cell white and the marker refused.
    const int cell = 14;
    for (const cv::Point& at : borderCells) {
        for (int extra : {0, 1}) {
            cv::Mat image =
                VelmoraTest::canonicalImage(VelmoraTest::designFromGrid(bits(5, kWorked)));
            cv::Mat region = image(cv::Rect(at.x * cell, at.y * cell, cell, cell));
            // (cell * cell) / 2 white pixels, row by row, plus `extra`.
            const int white = cell * cell / 2 + extra;
            for (int p = 0; p < white; ++p) region.at<uchar>(p / cell, p % cell) = 255;
            // 7 is no possible turn count, so finding it afterwards proves that nothing was
            // written.
            std::vector<int> nRotations{7};
            const int id = Marker::getMarkerId(image, nRotations, bits(5, kWorked));
            EXPECT_EQ(id, extra == 0 ? 89 : -1) << "cell " << at << " white " << white;
            if (extra == 1) {
                EXPECT_EQ(nRotations[0], 7) << "rejected by the border, untouched";
            }
        }
    }
}

TEST(MarkerTest, GetMarkerIdRejectsUnusableInput) {
    const cv::Mat design = bits(5, kWorked);
    std::vector<int> nRotations{0};
    cv::Mat empty;
    cv::Mat colour(100, 100, CV_8UC3, cv::Scalar::all(0));
    // Seven cells do not fit in 6 px: each would be zero whole pixels wide.
    cv::Mat tiny(6, 6, CV_8UC1, cv::Scalar(0));
    cv::Mat ok(100, 100, CV_8UC1, cv::Scalar(0));
    EXPECT_THROW(Marker::getMarkerId(empty, nRotations, design), std::invalid_argument);
    EXPECT_THROW(Marker::getMarkerId(colour, nRotations, design), std::invalid_argument);
    EXPECT_THROW(Marker::getMarkerId(tiny, nRotations, design), std::invalid_argument);
    EXPECT_THROW(Marker::getMarkerId(ok, nRotations, cv::Mat::zeros(5, 4, CV_8UC1)),
                 std::invalid_argument);
}

TEST(MarkerTest, DrawContourDrawsTheClosedOutline) {
    Marker marker;
    marker.points = {{10, 10}, {50, 10}, {50, 40}, {10, 40}};
    cv::Mat image(60, 60, CV_8UC3, cv::Scalar::all(0));
    marker.drawContour(image, cv::Scalar(0, 255, 0));
    // The midpoints of the four edges. The last, (10, 25), lies on the edge from the fourth point
    // back to the first, so it is drawn only if the outline is closed.
    const cv::Point onEdges[] = {{30, 10}, {50, 25}, {30, 40}, {10, 25}};
    for (const cv::Point& p : onEdges) {
        EXPECT_GT(image.at<cv::Vec3b>(p)[1], 200) << p;
        EXPECT_EQ(image.at<cv::Vec3b>(p)[0], 0) << p;
    }
    // Row 25, column 30 is inside the outline and must stay black: the shape is not filled.
    EXPECT_EQ(image.at<cv::Vec3b>(25, 30), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(image.at<cv::Vec3b>(5, 5), cv::Vec3b(0, 0, 0));

    marker.points.pop_back();
    EXPECT_THROW(marker.drawContour(image, cv::Scalar(255)), std::invalid_argument);
}
