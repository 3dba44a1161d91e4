/*
 * Checks the rules that decide whether marker designs can be used together: the id folded from a
 * design's rows, the clockwise turn, the distance between two designs over their turns, and the
 * verdicts and warning lines that rest on these. Hand-worked grids pin the basic operations first,
 * and later tests reuse them, for instance designId to find the id a warning must name. Two tables
 * drive the verdicts on pairs and on single designs. The last tests cover clashes grouped into one
 * line, pairs streamed to a callback and long lists cut short. In the row strings 1 is a black
 * cell and 0 a white one.
 */
#include "detection/DesignCheck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "DesignRows.h"
#include "detection/BuiltInDesign.h"

namespace {

using OpenCVVelmora::builtInDesign;
using OpenCVVelmora::checkDesigns;
using OpenCVVelmora::designId;
using OpenCVVelmora::designWarnings;
using OpenCVVelmora::MarkerDesign;
using OpenCVVelmora::rotateDesign;
using OpenCVVelmora::rotationalHammingDistance;
using testing::HasSubstr;
using VelmoraTest::designOf;
using VelmoraTest::unusableDesigns;

TEST(DesignCheck, IdIsTheDetectorsIdOfTheDesign) {
    EXPECT_EQ(designId(builtInDesign()), 89);
    // Its clockwise quarter turns, and the two plain grids that bound the 5 x 5 ids.
    MarkerDesign turned = builtInDesign();
    // The ids stand in turn order, because `turned` is carried over and moves on by one quarter
    // turn per pass.
    for (const int id : {83, 66, 88}) {
        turned = rotateDesign(turned);
        EXPECT_EQ(designId(turned), id);
    }
    // White cells are the set bits of the fold. Five black rows fold to 0, giving 64; five white
    // rows fold to 11111, which is 31, giving 64 + 31 = 95.
    EXPECT_EQ(designId(designOf({"11111", "11111", "11111", "11111", "11111"})), 64);
    EXPECT_EQ(designId(designOf({"00000", "00000", "00000", "00000", "00000"})), 95);
    // Rows XOR-folded: designs differing in two cells of one column of two rows share an id.
    EXPECT_EQ(designId(designOf({"100", "000", "000"})), designId(designOf({"000", "000", "100"})));
}

TEST(DesignCheck, RotatesClockwise) {
    // The left column, read from the bottom up, becomes the top row: 1, 0, 0 downwards gives 001.
    // A counter-clockwise turn would give 001, 100, 100, so the pattern tells the two directions
    // apart.
    EXPECT_EQ(rotateDesign(designOf({"110", "000", "001"})).data,
              designOf({"001", "001", "100"}).data);
}

TEST(DesignCheck, HammingDistanceIsTheMinimumOverTheFourTurns) {
    const MarkerDesign a = designOf({"1100", "0000", "0010", "0000"});
    // a turned three quarter turns clockwise, with one cell changed.
    MarkerDesign b = rotateDesign(rotateDesign(rotateDesign(a)));
    // Index 15 is row 3, column 3 of the 4 x 4 grid, as cells are stored row by row.
    b.data[15] = !b.data[15];
    const auto d = rotationalHammingDistance(a, b);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->distance, 1);
    // Turning b once more brings it back onto a.
    EXPECT_EQ(d->quarterTurns, 1);
    EXPECT_EQ(rotationalHammingDistance(a, a)->distance, 0);
    // Grids of different sizes have no distance at all, so the result is empty rather than a large
    // number.
    EXPECT_FALSE(rotationalHammingDistance(a, builtInDesign()).has_value());
}

TEST(DesignCheck, EqualTurnsReportTheFewestQuarterTurns) {
    // `half` equals itself after a half turn, so two turns of it tie; `plain` after all four.
    const MarkerDesign half = designOf({"100", "000", "001"});
    const MarkerDesign plain = designOf({"000", "000", "000"});
    // The turns are applied to `b` until it lies on `a`. In the second case `a` is `half` turned
    // once, so one or three turns of `b` give distance 0, and the smaller count must be reported.
    const struct {
        const char* name;
        MarkerDesign a, b;
        int quarterTurns;
    } cases[] = {
        {"ties at 0 and 2", half, half, 0},
        {"ties at 1 and 3", rotateDesign(half), half, 1},
        {"ties at all four", plain, plain, 0},
    };
    for (const auto& c : cases) {
        const auto d = rotationalHammingDistance(c.a, c.b);
        ASSERT_TRUE(d.has_value()) << c.name;
        EXPECT_EQ(d->distance, 0) << c.name;
        EXPECT_EQ(d->quarterTurns, c.quarterTurns) << c.name;
    }
}

TEST(DesignCheck, RejectsInvalidDesignsNamingThem) {
    // The valid design comes first, so the message must name index 1, counted from 0. An exception
    // of another type is not caught here and fails the test as well.
    for (const MarkerDesign& bad : unusableDesigns()) {
        try {
            checkDesigns({builtInDesign(), bad});
            FAIL() << "accepted an invalid design";
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr("design 1"));
        }
    }
}

// One table row: two designs as row strings and the verdict expected for them as a pair.
struct PairCase {
    const char* name;
    std::vector<std::string> first;
    std::vector<std::string> second;
    bool sharedId;
    int equalAfterTurns;  // -1: not equal after any turn
    bool ok;
};

// GoogleTest finds this overload by the parameter's type and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class DesignCheckPairs : public testing::TestWithParam<PairCase> {};

TEST_P(DesignCheckPairs, Verdict) {
    const PairCase& c = GetParam();
    const auto result = checkDesigns({designOf(c.first), designOf(c.second)});
    // An assertion that ends the test, since the next line indexes the list.
    ASSERT_EQ(result.pairs.size(), 1u);
    const auto& pair = result.pairs[0];
    EXPECT_EQ(pair.first, 0);
    EXPECT_EQ(pair.second, 1);
    EXPECT_EQ(pair.sharedId, c.sharedId);
    // An empty result is mapped to -1 so that it can be compared with the table's "not equal"
    // value.
    EXPECT_EQ(pair.equalAfterQuarterTurns.value_or(-1), c.equalAfterTurns);
    EXPECT_EQ(result.ok(), c.ok);
    // A clashing pair yields a single line even when it clashes twice: "SameDesign" both shares an
    // id and is equal after 0 turns.
    EXPECT_EQ(result.problems.size(), c.ok ? 0u : 1u);
}

// In "SharedIdByXorFold" the rows 100, 010, 011 and the rows 000, 010, 111 both fold to 101,
// though the patterns differ. The case names become part of the test names, so they must be unique
// and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, DesignCheckPairs,
    testing::Values(
        PairCase{"Distinct",
                 {"01111", "10001", "01000", "01000", "01000"},
                 {"10010", "01101", "00100", "11011", "01001"},
                 false,
                 -1,
                 true},
        PairCase{
            "SharedIdByXorFold", {"100", "010", "011"}, {"000", "010", "111"}, true, -1, false},
        PairCase{"SameDesign", {"100", "010", "000"}, {"100", "010", "000"}, true, 0, false},
        // The second is the first turned a quarter turn counter-clockwise: one more clockwise
        // turn makes them equal. Their ids differ, yet one printed marker is both designs.
        PairCase{"EqualAfterATurn", {"110", "000", "000"}, {"000", "100", "100"}, false, 1, false},
        PairCase{"OtherGridSizeNotComparable",
                 {"110", "000", "000"},
                 {"1100", "0000", "0000", "0000"},
                 false,
                 -1,
                 true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(DesignCheck, ComparesNoCellsAcrossGridSizesButStillCompareIds) {
    // A 4 x 4 and a 6 x 6 design can have one id: the app would mix their objects.
    const MarkerDesign four = designOf({"1000", "0100", "0010", "0111"});
    MarkerDesign six = designOf({"000000", "000000", "000000", "000000", "000000", "000000"});
    // Find a 6 x 6 with the 4 x 4's id: the first row's cells set the id's six low bits.
    const int target = designId(four);
    // The other five rows stay white and add a constant to the fold, so the 64 patterns of the
    // first row reach each value of the six low bits. The loop stops at the first hit.
    for (int mask = 0; mask < 64 && designId(six) != target; ++mask) {
        for (int c = 0; c < 6; ++c) six.data[static_cast<std::size_t>(c)] = (mask >> c) & 1;
    }
    // Without equal ids the checks below would prove nothing, so a failed search ends the test
    // here.
    ASSERT_EQ(designId(six), target);
    const auto result = checkDesigns({four, six});
    // The sizes rule out a distance, but the shared id alone must still make the set fail.
    EXPECT_FALSE(result.pairs[0].comparable);
    EXPECT_FALSE(result.pairs[0].distance.has_value());
    EXPECT_TRUE(result.pairs[0].sharedId);
    EXPECT_FALSE(result.ok());
}

// One table row: a single design, with its expected symmetries and plainness. A design that
// survives a quarter turn also survives a half turn, so `quarter` is set only together with
// `half`.
struct SingleCase {
    const char* name;
    std::vector<std::string> rows;
    bool quarter;
    bool half;
    bool allWhite;
    bool allBlack;
};

void PrintTo(const SingleCase& c, std::ostream* os) { *os << c.name; }

class DesignCheckSingles : public testing::TestWithParam<SingleCase> {};

TEST_P(DesignCheckSingles, Verdict) {
    const SingleCase& c = GetParam();
    // With one design there is no pair to clash, so a problem line can come only from the design's
    // own symmetry.
    const auto result = checkDesigns({designOf(c.rows)});
    ASSERT_EQ(result.designs.size(), 1u);
    const auto& d = result.designs[0];
    EXPECT_EQ(d.quarterTurnSymmetric, c.quarter);
    EXPECT_EQ(d.halfTurnSymmetric, c.half);
    EXPECT_EQ(d.allWhite, c.allWhite);
    EXPECT_EQ(d.allBlack, c.allBlack);
    // Every symmetric design is a problem, with exactly one line.
    EXPECT_EQ(result.problems.size(), c.half ? 1u : 0u);
}

// "HalfTurnOnly" is a diagonal: a quarter turn moves it to the other diagonal, a half turn puts it
// back on itself. "MirrorSymmetricOnly" becomes 011, 000, 011 after a half turn, so it is no
// problem.
INSTANTIATE_TEST_SUITE_P(
    Table, DesignCheckSingles,
    testing::Values(SingleCase{"Asymmetric",
                               {"01111", "10001", "01000", "01000", "01000"},
                               false,
                               false,
                               false,
                               false},
                    SingleCase{"HalfTurnOnly", {"100", "010", "001"}, false, true, false, false},
                    SingleCase{"QuarterTurn", {"101", "010", "101"}, true, true, false, false},
                    SingleCase{"AllWhite", {"000", "000", "000"}, true, true, true, false},
                    SingleCase{"AllBlack", {"11", "11"}, true, true, false, true},
                    // A mirror image is not a turn: still a defined orientation.
                    SingleCase{
                        "MirrorSymmetricOnly", {"110", "000", "110"}, false, false, false, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(DesignCheck, WarningsSayWhatIsWrongAndWhatToDo) {
    const MarkerDesign a = designOf({"1000", "0100", "0000", "0000"});
    // The rows 1000 and 0100 fold to 1100 wherever they stand, so moving the first one down keeps
    // the id.
    const MarkerDesign sameIdAsA = designOf({"0000", "0100", "1000", "0000"});
    const MarkerDesign white = designOf({"0000", "0000", "0000", "0000"});
    // Two lines are expected from four designs: one for the pair 1 and 2, one for the white design
    // 3. The built-in design adds none.
    const auto lines = designWarnings({builtInDesign(), a, sameIdAsA, white});
    ASSERT_EQ(lines.size(), 2u);
    const std::string id = std::to_string(designId(a));
    // This line must match in full, while the next check looks only for fragments. Neither depends
    // on the order of the lines.
    EXPECT_THAT(
        lines, testing::Contains("design 1 and design 2 share id " + id +
                                 ": their objects would appear on each other's markers; change one "
                                 "design (velmora-marker --suggest 4 --grid 4)"));
    EXPECT_THAT(lines,
                testing::Contains(testing::AllOf(HasSubstr("design 3"), HasSubstr("all-white"),
                                                 HasSubstr("no defined orientation"))));
    EXPECT_TRUE(designWarnings({builtInDesign()}).empty());
    EXPECT_TRUE(designWarnings({}).empty());
}

}  // namespace

namespace {

// The checker groups designs by id and by pattern: a clash among many designs is one line, and
// thousands of designs cost no pair list.
TEST(DesignCheck, AClashAmongManyDesignsIsOneLine) {
    const MarkerDesign a = designOf({"1000", "0100", "0000", "0000"});
    const MarkerDesign sameIdAsA = designOf({"0000", "0100", "1000", "0000"});
    // Designs 0 and 3 are also equal cell for cell, yet the group must not get a second line for
    // that.
    const auto shared = designWarnings({a, builtInDesign(), sameIdAsA, a});
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_THAT(shared[0], HasSubstr("designs 0, 2 and 3 share id " + std::to_string(designId(a)) +
                                     ": their objects would appear on each other's markers; "
                                     "change all but one"));

    // The built-in design's turns have ids of their own (89, 83, 66).
    const MarkerDesign b = builtInDesign();
    // As these ids differ, only the grouping by pattern can find this clash.
    const auto turned = designWarnings({b, rotateDesign(b), rotateDesign(rotateDesign(b))});
    ASSERT_EQ(turned.size(), 1u) << testing::PrintToString(turned);
    EXPECT_THAT(turned[0], HasSubstr("designs 0, 1 and 2 are the same pattern turned"));

    // Listing pairs for 5000 designs would take 5000 * 4999 / 2 = 12,497,500 entries;
    // checkDesignSet must leave the list empty.
    const std::vector<MarkerDesign> copies(5000, b);
    const auto result = OpenCVVelmora::checkDesignSet(copies);
    EXPECT_TRUE(result.pairs.empty());
    ASSERT_EQ(result.problems.size(), 1u);
    // The first ten indices are written out and the other 4990 only counted.
    EXPECT_THAT(result.problems[0],
                HasSubstr("designs 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 and 4990 more share id"));
}

// Pairs streamed one by one are the pairs checkDesigns lists.
TEST(DesignCheck, StreamedPairsAreTheListedOnes) {
    const std::vector<MarkerDesign> designs{
        builtInDesign(), designOf({"1000", "0100", "0000", "0000"}),
        designOf({"0000", "0100", "1000", "0000"}), rotateDesign(builtInDesign())};
    const auto listed = checkDesigns(designs).pairs;
    std::vector<OpenCVVelmora::PairVerdict> streamed;
    OpenCVVelmora::forEachDesignPair(
        designs, [&](const OpenCVVelmora::PairVerdict& p) { streamed.push_back(p); });
    // Four designs give 4 * 3 / 2 = 6 pairs. The comparison goes by position, so both ways must
    // also visit the pairs in the same order.
    ASSERT_EQ(streamed.size(), 6u);
    ASSERT_EQ(listed.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(streamed[k].first, listed[k].first);
        EXPECT_EQ(streamed[k].second, listed[k].second);
        EXPECT_EQ(streamed[k].sharedId, listed[k].sharedId);
        EXPECT_EQ(streamed[k].equalAfterQuarterTurns, listed[k].equalAfterQuarterTurns);
    }
    // Index 2 is the pair of designs 0 and 3. The second of a pair is the one turned, and three
    // more clockwise turns complete its circle.
    EXPECT_EQ(streamed[2].equalAfterQuarterTurns, 3);  // design 3 is design 0 turned once
}

TEST(DesignCheck, LongWarningListsAreCutToTheirFirstLinesAndACount) {
    std::vector<std::string> warnings;
    for (int i = 0; i < 25; ++i) warnings.push_back("w" + std::to_string(i));
    const auto lines = OpenCVVelmora::summarisedWarnings(warnings, 20);
    // Twenty warnings are kept and one line counts the remaining 25 - 20 = 5.
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[19], "w19");
    EXPECT_THAT(lines[20], HasSubstr("... and 5 more design warnings"));
    // A list exactly as long as the limit stays whole and gets no counting line.
    EXPECT_EQ(OpenCVVelmora::summarisedWarnings({"a", "b"}, 2).size(), 2u);
}

}  // namespace
