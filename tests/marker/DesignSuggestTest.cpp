/*
 * Tests the search that suggests marker designs by holding its results against the separate
 * checker. The id count it promises for a grid is compared with a plain enumeration of small
 * grids. Suggested sets then go through checkDesigns, which must find no problems, one id per
 * design and enough distance between them. A seed must reproduce its set exactly, and requests
 * that cannot be met must end in a SuggestError that names the limit.
 */
#include "DesignSuggest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "detection/DesignCheck.h"

namespace {

using OpenCVVelmora::checkDesigns;
using OpenCVVelmora::designId;
using OpenCVVelmora::MarkerDesign;
using testing::HasSubstr;
using VelmoraTools::distinctIdCount;
using VelmoraTools::suggestDesigns;
using VelmoraTools::SuggestError;

// Every design of a small grid, enumerated: the ids that asymmetric designs can take.
std::set<int> asymmetricIds(int g) {
    std::set<int> ids;
    const int cells = g * g;
    // Bit i of the counter becomes cell i, so counting up visits each pattern once. Grid 4 means
    // 2^16 = 65,536 patterns and grid 5 would already mean 33,554,432. The shift needs g * g to
    // stay below the width of long.
    for (long bits = 0; bits < (1L << cells); ++bits) {
        MarkerDesign d;
        d.gridSize = g;
        d.data.assign(static_cast<std::size_t>(cells), false);
        for (int i = 0; i < cells; ++i) d.data[static_cast<std::size_t>(i)] = (bits >> i) & 1;
        // Symmetry is a verdict on one design, so it is checked in a set of its own. The std::set
        // folds designs that share an id into one entry.
        if (!checkDesigns({d}).designs[0].symmetric()) ids.insert(designId(d));
    }
    return ids;
}

TEST(DesignSuggest, DistinctIdCountMatchesEveryDesignOfSmallGrids) {
    for (int g = 2; g <= 4; ++g) {
        EXPECT_EQ(asymmetricIds(g).size(), distinctIdCount(g)) << "grid " << g;
    }
    // Grid 5 is compared with a fixed number, as the enumeration stops at 4.
    EXPECT_EQ(distinctIdCount(5), 32u);
}

struct Request {
    int count;
    int grid;
};

// GoogleTest finds this by argument-dependent lookup and names the failing request with it;
// otherwise it would print the struct's raw bytes.
void PrintTo(const Request& r, std::ostream* os) { *os << r.count << " of grid " << r.grid; }

class DesignSuggestPromises : public testing::TestWithParam<Request> {};

TEST_P(DesignSuggestPromises, DistinctIdsNoSymmetryCheckerPasses) {
    const Request r = GetParam();
    const auto designs = suggestDesigns(r.count, r.grid, 7);
    ASSERT_EQ(designs.size(), static_cast<std::size_t>(r.count));
    for (const MarkerDesign& d : designs) {
        EXPECT_EQ(d.gridSize, r.grid);
        EXPECT_EQ(d.data.size(), static_cast<std::size_t>(r.grid * r.grid));
    }
    // The checker judges the set without knowing how it was made. Counting the ids in a set as
    // well makes a repeated id fail even if the checker did not report it.
    const auto result = checkDesigns(designs);
    EXPECT_TRUE(result.ok()) << testing::PrintToString(result.problems);
    std::set<int> ids;
    for (const auto& v : result.designs) ids.insert(v.id);
    EXPECT_EQ(ids.size(), designs.size());
}

// Including every id of a grid, where each design must be aimed at the one id left.
INSTANTIATE_TEST_SUITE_P(Table, DesignSuggestPromises,
                         testing::Values(Request{1, 2}, Request{3, 2}, Request{8, 5},
                                         Request{32, 5}, Request{16, 4}, Request{40, 7},
                                         Request{3, 12}));

TEST(DesignSuggest, SpreadsDesignsApart) {
    // Eight random 5 x 5 designs are mostly 5 to 7 cells apart at the closest; the search
    // must do clearly better than a single random draw.
    const auto result = checkDesigns(suggestDesigns(8, 5, 1));
    // Starts at the cell count of a 5 x 5 grid, the largest distance two such designs can have.
    // The designs share one grid size, so each pair has a distance to read.
    int minimum = 25;
    for (const auto& p : result.pairs) minimum = std::min(minimum, p.distance->distance);
    EXPECT_GE(minimum, 9);
}

TEST(DesignSuggest, SameSeedSameDesignsOtherSeedOthers) {
    const auto a = suggestDesigns(6, 5, 42);
    const auto b = suggestDesigns(6, 5, 42);
    const auto c = suggestDesigns(6, 5, 43);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].data, b[i].data);
    // One differing design is enough; two seeds may still agree on some of them.
    bool differ = false;
    for (std::size_t i = 0; i < a.size(); ++i) differ = differ || a[i].data != c[i].data;
    EXPECT_TRUE(differ);
}

struct Impossible {
    int count;
    int grid;
    const char* problem;
};

void PrintTo(const Impossible& r, std::ostream* os) { *os << r.count << " of grid " << r.grid; }

class DesignSuggestRejects : public testing::TestWithParam<Impossible> {};

TEST_P(DesignSuggestRejects, WithAClearMessage) {
    const Impossible r = GetParam();
    // A call that returns reaches FAIL, and an exception of another type escapes the catch, so
    // both fail the test.
    try {
        suggestDesigns(r.count, r.grid, 1);
        FAIL() << "accepted " << r.count << " designs of grid " << r.grid;
    } catch (const SuggestError& e) {
        EXPECT_THAT(e.what(), HasSubstr(r.problem));
    }
}

// 33 designs of grid 5 is one more than the 32 that the table above expects to succeed. Grid 2 is
// refused with a different limit for 4 designs than for 5, so both messages are pinned.
INSTANTIATE_TEST_SUITE_P(Table, DesignSuggestRejects,
                         testing::Values(Impossible{33, 5, "only 32 distinct ids"},
                                         Impossible{4, 2, "only 3"}, Impossible{5, 2, "only 4"},
                                         Impossible{1, 1, "always looks the same"},
                                         Impossible{0, 5, "number of designs"},
                                         Impossible{-3, 5, "number of designs"},
                                         Impossible{2, 99, "grid size"}));

}  // namespace
