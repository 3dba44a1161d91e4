/*
 * Checks the reading of designs files from both ends: parseDesigns gets JSON text directly, and
 * readDesignsFile gets paths to files made in a temp directory. Text that must be rejected is a
 * table of input and expected message fragment run through one parameterized test, so a new
 * rejection takes one more row. Failures that depend on the file itself, such as its type or size,
 * have a test of their own. The last test loads the bundled designs and compares them as cell
 * grids in each orientation, with the built-in design added to the set.
 */
#include "designs/DesignsFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "ToolRun.h"
#include "detection/Marker.h"
#include "tests/support/TempDir.h"

namespace {

using OpenCVVelmora::MarkerDesign;
using testing::HasSubstr;
using VelmoraDesigns::DesignsFileError;
using VelmoraDesigns::parseDesigns;

// Entries may be true/false or 1/0, and both come back as the same booleans. The unknown key
// "name" is ignored rather than rejected. Each design is checked against its own gridSize, so 2
// goes with 4 entries and 3 with 9.
TEST(DesignsFile, ReadsBooleansAndNumbersOfMixedGridSizesInOrder) {
    const auto designs = parseDesigns(R"({"designs": [
        {"gridSize": 2, "data": [true, false, false, true], "name": "ignored"},
        {"gridSize": 3, "data": [1, 0, 0, 0, 1, 0, 0, 0, 1]}]})",
                                      "inline");
    ASSERT_EQ(designs.size(), 2u);
    EXPECT_EQ(designs[0].gridSize, 2);
    EXPECT_EQ(designs[0].data, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(designs[1].gridSize, 3);
    EXPECT_EQ(designs[1].data,
              (std::vector<bool>{true, false, false, false, true, false, false, false, true}));
}

TEST(DesignsFile, EmptyListIsValid) {
    EXPECT_TRUE(parseDesigns(R"({"designs": []})", "inline").empty());
}

// One rejected input: text goes to the parser and problem must occur somewhere in the exception's
// message.
struct BadDesigns {
    const char* text;
    const char* problem;
};

class DesignsFileRejects : public testing::TestWithParam<BadDesigns> {};

TEST_P(DesignsFileRejects, WithMessageNamingSourceAndProblem) {
    // Caught by hand so that two parts of the message can be checked. An exception of another type
    // passes this catch and fails the test through the framework.
    try {
        parseDesigns(GetParam().text, "my/designs.json");
        FAIL() << "accepted " << GetParam().text;
    } catch (const DesignsFileError& e) {
        EXPECT_THAT(e.what(), HasSubstr("designs file 'my/designs.json'"));
        EXPECT_THAT(e.what(), HasSubstr(GetParam().problem));
    }
}

// The rows go from the outside in: syntax, top level, list, design fields, single entries. 0 and
// 99 sit just outside the range 1..98; 3 entries for gridSize 2 are one too few, 2 for gridSize 1
// one too many. 1.0 is refused because it is a floating-point number in JSON, although it equals
// 1. 1e400 is beyond the largest double, about 1.8e308, so it already fails as a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesignsFileRejects,
    testing::Values(
        BadDesigns{"", "not valid JSON"}, BadDesigns{R"({"designs": [)", "not valid JSON"},
        BadDesigns{R"([1, 2])", "top level is not an object"},
        BadDesigns{R"({"design": []})", "has no \"designs\""},
        BadDesigns{R"({"designs": {}})", "\"designs\" is not an array"},
        BadDesigns{R"({"designs": [5]})", "design 0 is not an object"},
        BadDesigns{R"({"designs": [{"data": [true]}]})", "design 0 has no \"gridSize\""},
        BadDesigns{R"({"designs": [{"gridSize": 1, "data": [true]}, {"gridSize": 1}]})",
                   "design 1 has no \"data\""},
        BadDesigns{R"({"designs": [{"gridSize": "5", "data": []}]})", "not an integer"},
        BadDesigns{R"({"designs": [{"gridSize": 2.5, "data": []}]})", "not an integer"},
        BadDesigns{R"({"designs": [{"gridSize": 0, "data": []}]})", "outside 1..98"},
        BadDesigns{R"({"designs": [{"gridSize": 99, "data": []}]})", "outside 1..98"},
        BadDesigns{R"({"designs": [{"gridSize": 1, "data": true}]})", "\"data\" is not an array"},
        BadDesigns{R"({"designs": [{"gridSize": 2, "data": [true, true, true]}]})",
                   "\"data\" has 3 entries, gridSize 2 needs 4"},
        BadDesigns{R"({"designs": [{"gridSize": 1, "data": [true, false]}]})",
                   "\"data\" has 2 entries, gridSize 1 needs 1"},
        BadDesigns{R"({"designs": [{"gridSize": 2, "data": [true, 2, true, true]}]})",
                   "\"data\"[1] is not true, false, 0 or 1"},
        BadDesigns{R"({"designs": [{"gridSize": 1, "data": ["true"]}]})",
                   "\"data\"[0] is not true, false, 0 or 1"},
        BadDesigns{R"({"designs": [{"gridSize": 1, "data": [1.0]}]})",
                   "\"data\"[0] is not true, false, 0 or 1"},
        BadDesigns{R"({"designs": [{"gridSize": 1e400, "data": []}]})", "number overflow"}));

TEST(DesignsFile, FileErrorsNameTheFile) {
    VelmoraTest::TempDir dir;
    const auto missing = dir / "missing.json";
    EXPECT_THAT([&] { VelmoraDesigns::readDesignsFile(missing); },
                testing::ThrowsMessage<DesignsFileError>(
                    HasSubstr("'" + missing.string() + "': no such file")));
    EXPECT_THAT([&] { VelmoraDesigns::readDesignsFile(dir.path()); },
                testing::ThrowsMessage<DesignsFileError>(HasSubstr("is a directory")));
    // Opening a fifo for reading normally blocks until a writer comes, so the file type has to be
    // checked before the open or this test hangs.
    const auto fifo = dir / "fifo.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THAT([&] { VelmoraDesigns::readDesignsFile(fifo); },
                testing::ThrowsMessage<DesignsFileError>(HasSubstr("is not a regular file")));
    // One byte over the limit. The content is only spaces, so an error about size rather than JSON
    // shows that the limit is applied before parsing.
    const auto huge =
        dir.write("huge.json", std::string(VelmoraDesigns::kMaxDesignsFileBytes + 1, ' '));
    EXPECT_THAT([&] { VelmoraDesigns::readDesignsFile(huge); },
                testing::ThrowsMessage<DesignsFileError>(HasSubstr("is larger than 64 MiB")));
    // A parse error from a file carries the file's path where inline text carries the caller's
    // source name.
    const auto broken = dir.write("broken.json", R"({"designs": [{"gridSize": 5}]})");
    EXPECT_THAT([&] { VelmoraDesigns::readDesignsFile(broken); },
                testing::ThrowsMessage<DesignsFileError>(
                    HasSubstr("'" + broken.string() + "': design 0 has no \"data\"")));
}

// The bundled designs must stay tellable apart: distinct ids, and no design (nor the built-in
// one, id 89) equal to another turned by any quarter turn, or the sample picture would be
// ambiguous.
TEST(DesignsFile, BundledDesignsAreDistinctInEveryOrientation) {
    const auto designs = VelmoraDesigns::readDesignsFile(std::filesystem::path(VELMORA_SOURCE_DIR) /
                                                         "assets/designs/default.json");
    ASSERT_GE(designs.size(), 3u);
    std::vector<cv::Mat> grids;
    // Starting with the built-in id makes a bundled design that has it fail on insert.
    std::set<int> ids{89};
    for (const MarkerDesign& d : designs) {
        cv::Mat bits(d.gridSize, d.gridSize, CV_8UC1);
        // A true entry becomes cell value 0 and a false one 1. The flat index works because a
        // newly allocated matrix has no gaps between its rows.
        for (int i = 0; i < d.gridSize * d.gridSize; ++i) bits.data[i] = d.data[i] ? 0 : 1;
        EXPECT_TRUE(ids.insert(OpenCVVelmora::Marker::mat2id(bits)).second)
            << "id " << OpenCVVelmora::Marker::mat2id(bits) << " repeats";
        grids.push_back(bits);
    }
    // The built-in design as cells. It joins after the loop above, as its id is already in the set
    // and would count as a repeat.
    grids.push_back((cv::Mat_<uchar>(5, 5) << 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1,
                     1, 1, 1, 0, 1, 1, 1));
    for (std::size_t a = 0; a < grids.size(); ++a) {
        cv::Mat turned = grids[a];
        for (int k = 1; k < 4; ++k) {
            // The turns add up: 90, 180, then 270 degrees. A fourth would give the original again,
            // so k stops at 3.
            turned = OpenCVVelmora::Marker::rotate(turned);
            EXPECT_NE(cv::countNonZero(turned != grids[a]), 0)
                << "design " << a << " looks the same after " << k << " quarter turns";
        }
        for (std::size_t b = 0; b < grids.size(); ++b) {
            // Grids of different sizes cannot be equal, and the cell-by-cell comparison needs
            // equal sizes.
            if (a == b || grids[a].size() != grids[b].size()) continue;
            cv::Mat t = grids[b];
            // Starts at 0, unlike the loop above, because two different designs must not match
            // unturned either.
            for (int k = 0; k < 4; ++k, t = OpenCVVelmora::Marker::rotate(t))
                EXPECT_NE(cv::countNonZero(t != grids[a]), 0)
                    << "design " << b << " turned " << k << " times equals design " << a;
        }
    }
}

}  // namespace
