/*
 * Tests how markers are placed on pages, using the computed positions alone and drawing nothing.
 * Each case gives a list of grid sizes and the number of markers expected on each page. The main
 * test then checks every placed marker for order, size, margins and distance to its neighbours. A
 * separate test covers markers that are too large, invalid values and an empty list.
 */
#include "PageLayout.h"

#include <gtest/gtest.h>

namespace {

using VelmoraTools::layoutPages;
using VelmoraTools::PageLayoutSettings;

// grids has one entry per marker, in printing order, and perPage one entry per expected page, so
// the perPage values add up to the length of grids.
struct LayoutCase {
    const char* name;
    bool sheet;
    double sideMm;
    bool letter;
    std::vector<int> grids;
    std::vector<std::size_t> perPage;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class PageLayout : public testing::TestWithParam<LayoutCase> {};

// Every marker, with its cut marks, inside the page's margins and clear of every other one.
TEST_P(PageLayout, FillsPagesInOrderWithinTheMarginsWithoutOverlap) {
    const LayoutCase& c = GetParam();
    PageLayoutSettings s;
    s.sheet = c.sheet;
    s.sideMm = c.sideMm;
    if (c.letter) s.paper = VelmoraTools::paperLetter();
    const auto pages = layoutPages(c.grids, s);
    ASSERT_EQ(pages.size(), c.perPage.size());
    // Counts on across pages, so a design that is skipped, repeated or moved to a later page shows
    // up as a wrong index.
    int next = 0;
    // How far the cut marks stick out beyond the quiet zone on each side. Margins have to hold for
    // the marks too, not just for the marker.
    const double reach = s.cutGapMm + s.cutLengthMm;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        EXPECT_EQ(pages[p].size(), c.perPage[p]) << "page " << p;
        for (std::size_t i = 0; i < pages[p].size(); ++i) {
            const auto& m = pages[p][i];
            EXPECT_EQ(m.designIndex, next++);
            const int g = c.grids[static_cast<std::size_t>(m.designIndex)];
            EXPECT_DOUBLE_EQ(m.ringSideMm, c.sideMm);
            // The ring adds one cell on either side of the grid, so a 5 x 5 design of 50 mm has
            // cells of 50 / 7 = 7.14 mm.
            EXPECT_DOUBLE_EQ(m.cellMm * (g + 2), c.sideMm);
            EXPECT_NEAR(m.ringLeftMm - m.quietLeftMm, m.cellMm, 1e-9);
            EXPECT_GE(m.quietLeftMm - reach, s.marginMm - 1e-9);
            EXPECT_GE(m.quietTopMm - reach, s.marginMm + s.headerMm - 1e-9);
            EXPECT_LE(m.quietLeftMm + m.quietSideMm + reach, s.paper.widthMm - s.marginMm + 1e-9);
            EXPECT_LE(m.captionBaselineMm, s.paper.heightMm - s.marginMm);
            // Looking back at earlier markers covers each pair on the page once.
            for (std::size_t j = 0; j < i; ++j) {
                const auto& o = pages[p][j];
                // Two markers are apart if one lies wholly to the left, to the right, above or
                // below. Sideways both have cut marks in the gap, hence twice the reach; downwards
                // the upper marker ends at its caption, so just the lower one's marks count.
                const bool apart = o.quietLeftMm + o.quietSideMm + 2 * reach <= m.quietLeftMm ||
                                   m.quietLeftMm + m.quietSideMm + 2 * reach <= o.quietLeftMm ||
                                   o.captionBaselineMm < m.quietTopMm - reach ||
                                   m.captionBaselineMm < o.quietTopMm - reach;
                EXPECT_TRUE(apart) << "markers " << o.designIndex << " and " << m.designIndex;
            }
        }
    }
}

// 50 mm on A4: tiles of 50 * 9/7 + 12 mm fit two across and three down.
INSTANTIATE_TEST_SUITE_P(
    Table, PageLayout,
    testing::Values(LayoutCase{"OnePerPage", false, 50, false, {5, 5, 4}, {1, 1, 1}},
                    LayoutCase{"SheetA4", true, 50, false, {5, 5, 5, 5, 5, 5, 5}, {6, 1}},
                    LayoutCase{"SheetMixedGrids", true, 30, true, {5, 4, 6, 3, 5}, {5}},
                    LayoutCase{"LargestThatFits", true, 138, false, {5, 5}, {1, 1}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(PageLayoutErrors, TooLargeOrInvalid) {
    PageLayoutSettings s;
    // 139 * 9/7 + 12 = 190.7 mm, just over A4's 190 mm. This is a valid size that the paper cannot
    // hold, so it has its own error type, unlike the values below that make no sense on any paper.
    s.sideMm = 139;
    EXPECT_THROW(layoutPages({5}, s), VelmoraTools::LayoutError);
    s.sideMm = 0;
    EXPECT_THROW(layoutPages({5}, s), std::invalid_argument);
    // Back to a size that fits, so that the grid of 0 is the one thing wrong with the next call.
    s.sideMm = 50;
    EXPECT_THROW(layoutPages({0}, s), std::invalid_argument);
    EXPECT_TRUE(layoutPages({}, s).empty());
}

}  // namespace
