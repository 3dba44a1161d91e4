/*
 * Compares the corrector's answers with a brute-force search over random sets of small grids.
 * Designs are packed one after another in a flat array, and a read is passed as its four
 * orientations back to back, the layout that `turns` builds. Each trial checks the minimum
 * distance of the set first, then whether the read is accepted and as what. The fixed seed makes a
 * failing trial repeatable.
 */
#include "detection/DesignCorrector.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "detection/MarkerGrid.h"

using OpenCVVelmora::DesignCorrector;

namespace {

using Grid = std::vector<uchar>;

// The upper bound of uniform is exclusive, so cells are 0 or 1.
Grid randomGrid(int g, cv::RNG& rng) {
    Grid grid(static_cast<size_t>(g * g));
    for (uchar& cell : grid) cell = static_cast<uchar>(rng.uniform(0, 2));
    return grid;
}

// The grid and its three clockwise quarter turns, back to back.
Grid turns(const Grid& grid, int g) {
    Grid all(4 * grid.size());
    std::copy(grid.begin(), grid.end(), all.begin());
    for (int k = 1; k < 4; ++k) {
        // Block k is made from block k - 1, so the blocks must be filled in ascending order; block
        // k then holds k quarter turns.
        OpenCVVelmora::turnGrid(&all[(k - 1) * grid.size()], g, &all[k * grid.size()]);
    }
    return all;
}

int distance(const uchar* a, const uchar* b, size_t n) {
    int d = 0;
    for (size_t i = 0; i < n; ++i) d += a[i] != b[i] ? 1 : 0;
    return d;
}

}  // namespace

// Small sets of small grids, so that reads fall near several designs and between them.
TEST(DesignCorrector, AcceptsOnlyTheOneDesignWithinTheBitsAndClearOfTheOthers) {
    cv::RNG rng(11);
    int accepted = 0;
    int refused = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const int g = rng.uniform(3, 5);
        const size_t n = static_cast<size_t>(g * g);
        const int count = rng.uniform(1, 6);
        Grid cells;
        for (int d = 0; d < count; ++d) {
            const Grid design = randomGrid(g, rng);
            cells.insert(cells.end(), design.begin(), design.end());
        }
        const DesignCorrector corrector(cells.data(), static_cast<size_t>(count), g);

        // The minimum distance over designs and turns, by brute force.
        int h = static_cast<int>(n) + 1;
        // `h` starts at n + 1, above any real distance, and keeps that value if no two
        // orientations differ, as with a single design that is symmetric under every turn.
        for (int i = 0; i < count; ++i) {
            const Grid turned = turns(Grid(&cells[i * n], &cells[(i + 1) * n]), g);
            for (int j = i; j < count; ++j) {
                // A design is not compared with its own unturned self. Distances of 0, from
                // duplicates or symmetric designs, are skipped below.
                for (int k = j == i ? 1 : 0; k < 4; ++k) {
                    const int d = distance(&cells[j * n], &turned[k * n], n);
                    if (d > 0) h = std::min(h, d);
                }
            }
        }
        ASSERT_EQ(corrector.minimumDistance(), h);

        // A design with a few cells flipped, or nothing in particular.
        Grid read = randomGrid(g, rng);
        if (rng.uniform(0, 2) == 0) {
            const int d = rng.uniform(0, count);
            read.assign(&cells[d * n], &cells[(d + 1) * n]);
            // One to three flips; the same cell may be drawn twice and flip back.
            for (int f = rng.uniform(1, 4); f > 0; --f)
                read[rng.uniform(0, static_cast<int>(n))] ^= 1;
        }
        const Grid orientations = turns(read, g);
        const int maxBits = rng.uniform(1, 4);

        // Expected: every (design, orientation) within maxBits, and the closest other one.
        std::vector<std::array<int, 3>> near;  // design, turns, distance
        int nearestOther = static_cast<int>(n) + 1;
        for (int d = 0; d < count; ++d) {
            for (int k = 0; k < 4; ++k) {
                const int dist = distance(&cells[d * n], &orientations[k * n], n);
                if (dist <= maxBits) near.push_back({d, k, dist});
            }
        }
        const auto found = corrector.find(orientations.data(), maxBits);
        if (near.size() == 1) {
            for (int d = 0; d < count; ++d) {
                for (int k = 0; k < 4; ++k) {
                    // Only the match itself is left out: the same design in another orientation
                    // still counts as a rival.
                    if (d == near[0][0] && k == near[0][1]) continue;
                    nearestOther =
                        std::min(nearestOther, distance(&cells[d * n], &orientations[k * n], n));
                }
            }
        }
        // Two candidates within maxBits mean refusal, even if one is closer. A lone candidate also
        // needs each rival at least safeMargin() cells away.
        const bool expected = near.size() == 1 && nearestOther >= corrector.safeMargin();
        ASSERT_EQ(found.has_value(), expected) << "trial " << trial;
        if (found) {
            EXPECT_EQ(static_cast<int>(found->entry), near[0][0]);
            // The turns counted are those of the read, not of the design.
            EXPECT_EQ(found->nRotations, near[0][1]);
            EXPECT_EQ(found->differences, near[0][2]);
            ++accepted;
        } else {
            ++refused;
        }
    }
    // Both outcomes are exercised.
    EXPECT_GT(accepted, 20);
    EXPECT_GT(refused, 20);
}

TEST(DesignCorrector, GridsAboveEightCellsAreRefused) {
    // 81 cells fill a 9 x 9 grid, so the side length is what gets refused, not a mismatched array.
    const Grid cells(81, 1);
    EXPECT_THROW(DesignCorrector(cells.data(), 1, 9), std::invalid_argument);
}
