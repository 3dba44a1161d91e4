#include "detection/MarkerGrid.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "DesignRows.h"
#include "detection/BuiltInDesign.h"

namespace {

using namespace OpenCVVelmora;
using VelmoraTest::unusableDesigns;

// A bit grid from its rows, '1' = white.
cv::Mat gridOf(const std::vector<std::string>& rows) {
    const int n = static_cast<int>(rows.size());
    cv::Mat bits(n, n, CV_8UC1);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) bits.at<uchar>(r, c) = rows[r][c] == '1' ? 1 : 0;
    }
    return bits;
}

cv::Mat turned(const cv::Mat& bits) {
    cv::Mat out(bits.size(), CV_8UC1);
    turnGrid(bits.ptr<uchar>(), bits.rows, out.ptr<uchar>());
    return out;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && cv::countNonZero(a != b) == 0;
}

PackedGrid packed(const cv::Mat& bits) {
    PackedGrid words(packedWords(bits.total()));
    packGrid(bits.ptr<uchar>(), bits.total(), words.data());
    return words;
}

// One white cell at the start of an n x n black grid: the cell's bit is shifted n - 1 places.
cv::Mat firstCellWhite(int n) {
    cv::Mat bits = cv::Mat::zeros(n, n, CV_8UC1);
    bits.at<uchar>(0, 0) = 1;
    return bits;
}

cv::Mat lastOfFirstRowWhite(int n) {
    cv::Mat bits = cv::Mat::zeros(n, n, CV_8UC1);
    bits.at<uchar>(0, n - 1) = 1;
    return bits;
}

TEST(MarkerGrid, IdsAndQuarterTurnsOfWorkedGrids) {
    // Worked by hand: row r of an n x n grid gives (r << (n - 1)) | its cells as bits, so
    // 110/010/001 is 6 ^ 6 ^ 9 = 9. Turned clockwise, the left column read upwards becomes the
    // top row: 001/011/100, which is 1 ^ 7 ^ 12 = 10.
    const struct {
        const char* name;
        cv::Mat bits;
        int id;
        cv::Mat turn;
    } cases[] = {
        {"3 x 3", gridOf({"110", "010", "001"}), 9, gridOf({"001", "011", "100"})},
        {"3 x 3 turned", gridOf({"001", "011", "100"}), 10, gridOf({"100", "010", "011"})},
        {"1 x 1 white", gridOf({"1"}), 1, gridOf({"1"})},
        {"2 x 2", gridOf({"10", "00"}), 0, gridOf({"01", "00"})},
        // Shifted 31 places, only a row index's lowest bit is left: 16 odd rows cancel.
        {"32 x 32 black", cv::Mat::zeros(32, 32, CV_8UC1), 0, cv::Mat::zeros(32, 32, CV_8UC1)},
        // Shifted 31 places the first cell is the sign bit; shifted 32 it is lost.
        {"32 x 32 first cell white", firstCellWhite(32), INT_MIN, lastOfFirstRowWhite(32)},
        {"33 x 33 first cell white", firstCellWhite(33), 0, lastOfFirstRowWhite(33)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gridId(c.bits.ptr<uchar>(), c.bits.rows), c.id) << c.name;
        EXPECT_TRUE(same(turned(c.bits), c.turn)) << c.name;
        EXPECT_TRUE(same(turned(turned(turned(turned(c.bits)))), c.bits)) << c.name;
    }
}

TEST(MarkerGrid, DesignsAreTheInverseOfBitGrids) {
    // The built-in design's cells as printed (1 = black) and its known ids after each turn.
    const MarkerDesign design = builtInDesign();
    const cv::Mat bits = toBitGrid(design);
    EXPECT_TRUE(same(bits, gridOf({"10000", "01110", "10111", "10111", "10111"})));
    EXPECT_EQ(fromBitGrid(bits.ptr<uchar>(), 5).data, design.data);
    MarkerDesign turn = design;
    cv::Mat turnBits = bits;
    for (const int id : {89, 83, 66, 88}) {
        EXPECT_EQ(designId(turn), id);
        EXPECT_TRUE(same(toBitGrid(turn), turnBits));
        turn = rotateDesign(turn);
        turnBits = turned(turnBits);
    }
    // Data beyond gridSize^2 is ignored.
    MarkerDesign longer = design;
    longer.data.push_back(true);
    EXPECT_EQ(designId(longer), 89);
}

TEST(MarkerGrid, InvalidDesignsAreRefused) {
    for (const MarkerDesign& design : unusableDesigns()) {
        EXPECT_THROW(toBitGrid(design), std::invalid_argument);
        EXPECT_THROW(designId(design), std::invalid_argument);
        EXPECT_THROW(rotateDesign(design), std::invalid_argument);
        EXPECT_THROW(rotationalHammingDistance(builtInDesign(), design), std::invalid_argument);
    }
}

// The reference: count differing cells after each turn made by OpenCV, lowest turn on ties.
RotationalDistance bruteForce(const cv::Mat& a, const cv::Mat& b) {
    RotationalDistance best{INT_MAX, 0};
    cv::Mat turn = b.clone();
    for (int k = 0; k < 4; ++k) {
        const int d = cv::countNonZero(a != turn);
        if (d < best.distance) best = {d, k};
        cv::rotate(turn, turn, cv::ROTATE_90_CLOCKWISE);
    }
    return best;
}

TEST(MarkerGrid, PackedRotationalDistanceIsTheBruteForceOne) {
    cv::RNG rng(13);
    // Sizes up to 12 cover grids of one, two and three words; a near copy of a turned grid
    // makes small distances and ties (on the smallest grids, often).
    for (int trial = 0; trial < 3000; ++trial) {
        const int n = rng.uniform(1, 13);
        cv::Mat a(n, n, CV_8UC1);
        cv::Mat b(n, n, CV_8UC1);
        rng.fill(a, cv::RNG::UNIFORM, 0, 2);
        if (trial % 2 == 0) {
            rng.fill(b, cv::RNG::UNIFORM, 0, 2);
        } else {
            cv::rotate(a, b, cv::ROTATE_90_COUNTERCLOCKWISE);
            for (int flips = rng.uniform(0, 3); flips > 0; --flips) {
                uchar& cell = b.at<uchar>(rng.uniform(0, n), rng.uniform(0, n));
                cell = cell ? 0 : 1;
            }
        }
        const std::string what = "trial " + std::to_string(trial) + ", n = " + std::to_string(n);

        const PackedTurns turns = packTurns(b.ptr<uchar>(), n);
        cv::Mat turn = b.clone();
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(turns[k], packed(turn)) << what << ", turn " << k;
            cv::rotate(turn, turn, cv::ROTATE_90_CLOCKWISE);
        }
        const RotationalDistance expected = bruteForce(a, b);
        const RotationalDistance d = rotationalDistance(packed(a), turns);
        EXPECT_EQ(d.distance, expected.distance) << what;
        EXPECT_EQ(d.quarterTurns, expected.quarterTurns) << what;
        const auto designs = rotationalHammingDistance(fromBitGrid(a.ptr<uchar>(), n),
                                                       fromBitGrid(b.ptr<uchar>(), n));
        ASSERT_TRUE(designs.has_value()) << what;
        EXPECT_EQ(designs->distance, expected.distance) << what;
        EXPECT_EQ(designs->quarterTurns, expected.quarterTurns) << what;

        // A bound below the distance may stop counting early, never below the bound.
        const int plain = cv::countNonZero(a != b);
        const PackedGrid pa = packed(a);
        const PackedGrid pb = packed(b);
        const int bound = rng.uniform(0, n * n + 2);
        const int bounded = packedDistance(pa.data(), pb.data(), pa.size(), bound);
        if (plain < bound) {
            EXPECT_EQ(bounded, plain) << what;
        } else {
            EXPECT_GE(bounded, bound) << what;
            EXPECT_LE(bounded, plain) << what;
        }
    }
}

TEST(MarkerGrid, GridsOfDifferentSizesHaveNoDistance) {
    MarkerDesign three;
    three.gridSize = 3;
    three.data.assign(9, false);
    EXPECT_FALSE(rotationalHammingDistance(builtInDesign(), three).has_value());
}

}  // namespace
