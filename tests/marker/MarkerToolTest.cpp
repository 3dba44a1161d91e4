/*
 * Tests the marker command line from its arguments to its exit code, its two output streams and
 * the files it leaves behind. Exit code 0 means success, 1 means that a check found problems in
 * the designs, and 2 means that the request itself was refused, with one line on the error stream.
 * Printed pages are read back with marker detectors, and suggested designs are fed to the parser
 * and the checker. Files go into the fixture's directory, while the last part of the check tests
 * calls the report writers directly on a broken stream.
 */
#include "MarkerTool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <numeric>
#include <opencv2/aruco.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CommandLineRun.h"
#include "DesignFixtures.h"
#include "MarkerReports.h"
#include "TempDir.h"
#include "designs/DefaultDesigns.h"
#include "designs/DesignsFile.h"
#include "detection/DesignCheck.h"
#include "detection/MarkerDetector.h"
#include "detection/MarkerFamilies.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

using ToolRun = VelmoraTest::ProcessResult;

// Passes the tool's entry function to the shared runner. The tests read the exit code, the output
// and the error text from the result, so one call can be judged on all three.
ToolRun run(const std::vector<std::string>& args) {
    return VelmoraTest::runCommandLine(VelmoraTools::runMarkerCommandLine, "velmora-marker", args);
}

// Binary mode keeps line ends as they are, so two files can be compared byte for byte. A file that
// cannot be opened reads as an empty string.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// GoogleTest builds a new fixture for each test, so files written by one test are not seen through
// another's dir_. path() only forms a name and creates nothing, while write() creates the file and
// returns its name.
class MarkerTool : public testing::Test {
protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        return dir_.write(name, text).string();
    }
    // Two designs of one id (rows 0 and 2 swap a black first cell) and a symmetric one.
    std::string conflicting() const {
        // The order matters to the check tests: they expect the shared id at designs 0 and 1 and
        // the symmetry at design 2, which makes two problems in total.
        return write("conflicting.json", R"({"designs": [
            {"gridSize": 3, "data": [1,0,0, 0,1,0, 0,0,0]},
            {"gridSize": 3, "data": [0,0,0, 0,1,0, 1,0,0]},
            {"gridSize": 3, "data": [1,0,1, 0,0,0, 1,0,1]}]})");
    }

    VelmoraTest::TempDir dir_;
};

// Counting line ends makes a usage text printed after the message a failure. The checks are
// EXPECT, so one bad case shows all its mismatches and the table goes on.
void expectOneErrorLine(const ToolRun& r, const std::string& problem) {
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr(problem));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(MarkerTool, BadCommandLinesAndInputsAreOneLineAndExitTwo) {
    // A design with a grid size but no cells, which the reader must refuse. The next file is well
    // formed but holds no designs, so it gets as far as "nothing to print".
    const std::string bad = write("bad.json", "{\"designs\": [{\"gridSize\": 2}]}");
    const std::string empty = write("empty.json", "{\"designs\": []}");
    // The name has an accepted ending but belongs to a directory, so the failure comes from
    // opening the output and not from the format check.
    const std::string directory = path("folder.pdf");
    fs::create_directory(directory);
    // Each case pairs arguments with a piece of the message that must name the fault. Several sit
    // right at a limit: ids 0-250 go one past the last id, 249, of a family of 250, and a 30 mm
    // marker equals the default 30 mm square, which is refused because it must be smaller.
    const struct {
        std::vector<std::string> args;
        const char* problem;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{}, "--out"},
        {{"--out", path("m.pdf"), "--size-mm", "-5"}, "--size-mm"},
        {{"--out", path("m.pdf"), "--page", "a3"}, "--page"},
        {{"--out", path("m.png"), "--dpi", "5000"}, "--dpi"},
        {{"--out", path("m.gif")}, "must end in .pdf, .svg or .png"},
        {{"--designs", path("missing.json"), "--out", path("m.pdf")}, "missing.json"},
        {{"--designs", bad, "--out", path("m.pdf")}, "bad.json"},
        {{"--designs", empty, "--out", path("m.pdf")}, "nothing to print"},
        {{"--designs", bad, "--builtin", "--out", path("m.pdf")}, "excludes"},
        {{"--out", path("m.pdf"), "--size-mm", "500"}, "does not fit"},
        {{"--out", path("no-such-dir/m.pdf")}, "cannot write"},
        {{"--out", directory}, "cannot write"},
        {{"--suggest", "4"}, "--grid"},
        {{"--suggest", "40", "--grid", "5"}, "only 32 distinct ids"},
        {{"--check", "--out", path("x.txt")}, "--out"},
        {{"--json", "--out", path("m.pdf")}, "--json"},
        {{"--grid", "5", "--out", path("m.pdf")}, "--suggest"},
        {{"--check", "--size-mm", "40"}, "--size-mm goes with printing"},
        {{"--suggest", "3", "--grid", "5", "--sheet"}, "--sheet goes with printing"},
        {{"--family", "aruco:DICT_6X6_251", "--out", path("m.pdf")}, "unknown marker family"},
        {{"--family", "aruco:DICT_4X4_50", "--designs", bad, "--out", path("m.pdf")}, "excludes"},
        {{"--family", "aruco:DICT_6X6_250", "--ids", "0-250", "--out", path("m.pdf")},
         "250 is out of range"},
        {{"--family", "apriltag:tag16h5", "--ids", "3,x", "--out", path("m.pdf")},
         "'x' is not a number"},
        {{"--family", "apriltag:tag16h5", "--ids", "9-2", "--out", path("m.pdf")},
         "runs backwards"},
        {{"--family", "apriltag:tag16h5", "--ids", "-1", "--out", path("m.pdf")},
         "is not a number"},
        {{"--suggest", "3", "--grid", "5", "--family", "apriltag:tag16h5"}, "reads none"},
        {{"--charuco"}, "--charuco needs --out"},
        {{"--charuco", "--squares-x", "1", "--out", path("b.pdf")}, "squares"},
        {{"--charuco", "--square-mm", "100", "--out", path("b.pdf")}, "does not fit"},
        {{"--charuco", "--marker-mm", "30", "--out", path("b.pdf")}, "smaller than the squares"},
        {{"--charuco", "--dictionary", "apriltag:tag16h5", "--out", path("b.pdf")},
         "not an aruco dictionary"},
        {{"--squares-x", "6", "--out", path("m.pdf")}, "goes with --charuco"},
        {{"--charuco", "--family", "apriltag:tag16h5", "--out", path("b.pdf")}, "reads no designs"},
    };
    for (const auto& c : cases) {
        // Failures are reported at a line inside the helper, so the trace is what tells which
        // arguments caused them.
        SCOPED_TRACE(testing::PrintToString(c.args));
        expectOneErrorLine(run(c.args), c.problem);
    }
}

TEST_F(MarkerTool, NeverOverwritesTheDesignsFile) {
    // A designs file may have any name, even the one asked for as output.
    const std::string designs = write("designs.pdf", R"({"designs": [
        {"gridSize": 3, "data": [1,1,0, 0,0,0, 0,0,1]}, {"gridSize": 3, "data": [0,1,0, 0,0,1, 1,1,1]}]})");
    const std::string before = readAll(designs);
    // Names the same file through an extra "." step. The text differs from the input's path, so a
    // plain comparison of strings would miss that both are one file.
    const std::string viaOtherName = (dir_ / "." / "designs.pdf").string();
    for (const std::string& out : {designs, viaOtherName}) {
        expectOneErrorLine(run({"--designs", designs, "--out", out}), "input designs file");
    }
    // Page files of a multi-page PNG are checked too: page-2.png is the second page.
    const std::string second = write("page-2.png", before);
    expectOneErrorLine(run({"--designs", second, "--out", path("page.png"), "--dpi", "50"}),
                       "input designs file");
    EXPECT_EQ(readAll(designs), before);
    EXPECT_EQ(readAll(second), before);
    // The first page does not clash, so its absence proves that the names are checked before any
    // page is written.
    EXPECT_FALSE(fs::exists(path("page-1.png")));
}

TEST_F(MarkerTool, PrintsTheApplicationsDesignsByDefault) {
    const ToolRun r = run({"--out", path("m.png"), "--dpi", "60"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto defaults = VelmoraDesigns::defaultDesigns();
    // Numbered names need more than one page, so the file checks below depend on at least two
    // designs.
    ASSERT_GE(defaults.size(), 2u);
    EXPECT_EQ(defaults[0].data, VelmoraMarkerTest::builtIn().data);
    // One page per design, numbered from 1.
    for (std::size_t i = 1; i <= defaults.size(); ++i) {
        const fs::path page = path("m-" + std::to_string(i) + ".png");
        EXPECT_FALSE(cv::imread(page.string()).empty()) << page;
    }
    // With several pages the plain name must not appear, and neither may a page beyond the last
    // design.
    EXPECT_FALSE(fs::exists(path("m.png")));
    EXPECT_FALSE(fs::exists(path("m-" + std::to_string(defaults.size() + 1) + ".png")));

    // On one sheet the same designs make a single file of that name.
    ASSERT_EQ(run({"--builtin", "--sheet", "--out", path("sheet.pdf")}).exitCode, 0);
    EXPECT_EQ(readAll(path("sheet.pdf")).rfind("%PDF-", 0), 0u);
}

TEST_F(MarkerTool, PrintedFamilyMarkersAreFoundWithTheirFamilyIds) {
    // The id list mixes two ranges and expands to seven ids, from the first of the family to its
    // last, 249.
    const ToolRun r = run({"--family", "aruco:DICT_6X6_250", "--ids", "0-3,247-249", "--sheet",
                           "--size-mm", "30", "--out", path("family.png"), "--dpi", "100"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const cv::Mat page = cv::imread(path("family.png"));
    ASSERT_FALSE(page.empty());
    cv::Mat rgba;
    cv::cvtColor(page, rgba, cv::COLOR_BGR2RGBA);
    // The test reads which markers were found and not where they are, so an identity camera matrix
    // without distortion will do.
    OpenCVVelmora::MarkerDetector detector(cv::Mat::eye(3, 3, CV_64F), cv::Mat::zeros(4, 1, CV_64F),
                                           OpenCVVelmora::familyDesigns("aruco:DICT_6X6_250"));
    detector.processFrame(rgba, 1);
    std::vector<int> found;
    // The design member is the marker's position in the list from familyDesigns. Comparing it with
    // the requested ids therefore also checks that this list is in id order.
    for (const auto& marker : detector.getFindMarkers()) found.push_back(marker->design);
    // The detector's order is not part of the test. Duplicates stay in the list, so a marker found
    // twice fails the comparison.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<int>{0, 1, 2, 3, 247, 248, 249}));
}

TEST_F(MarkerTool, ChArUcoBoardIsPrintedAtItsSizeWithItsMarkers) {
    const ToolRun r = run({"--charuco", "--out", path("board.png"), "--dpi", "150"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The tool prints the matching calibration command, with lengths in metres: its 30 mm squares
    // and 15 mm markers become 0.03 and 0.015. A board described wrongly here would spoil the
    // scale of a calibration.
    EXPECT_THAT(r.out, HasSubstr("velmora-calibrate --squares-x 5 --squares-y 7 --square-length "
                                 "0.03 --marker-length 0.015 --dictionary aruco:DICT_4X4_50"));
    const cv::Mat page = cv::imread(path("board.png"), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(page.empty());
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<int> ids;
    // Read with OpenCV's own ArUco detector, so the board is judged independently of the project's
    // detector.
    cv::aruco::detectMarkers(page, cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50),
                             corners, ids);
    std::sort(ids.begin(), ids.end());
    // The default board has 5 x 7 = 35 squares, 18 black and 17 white, and its markers take the
    // ids 0 to 16 in turn.
    std::vector<int> expected(17);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(ids, expected) << "a marker in each of the 17 white squares";
    // The markers are 15 mm: 15 / 25.4 * 150 = 88.6 px a side on the page.
    for (const auto& c : corners) EXPECT_NEAR(cv::norm(c[1] - c[0]), 88.6, 2.0);
}

TEST_F(MarkerTool, CheckExitsOneOnProblemsZeroOtherwise) {
    const ToolRun bad = run({"--check", "--designs", conflicting()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_THAT(bad.out, HasSubstr("design 0 and design 1 share id"));
    EXPECT_THAT(bad.out, HasSubstr("design 2"));
    // Problems in the designs are the result that was asked for, so they belong on the output
    // stream with exit code 1; the error stream stays empty.
    EXPECT_TRUE(bad.err.empty());

    // Without a designs file the application's own designs are checked. They include a 5x5 and a
    // 4x4 grid, and a pair that cannot be compared must not count as a problem.
    const ToolRun good = run({"--check"});
    EXPECT_EQ(good.exitCode, 0) << good.out;
    EXPECT_THAT(good.out, HasSubstr("not comparable (5x5 vs 4x4)"));
    EXPECT_THAT(good.out, HasSubstr("No problems."));
}

TEST_F(MarkerTool, CheckJsonCarriesTheVerdicts) {
    const ToolRun r = run({"--check", "--json", "--designs", conflicting()});
    // The exit code has to be the same as for the text form, so scripts can rely on it without
    // reading the JSON.
    EXPECT_EQ(r.exitCode, 1);
    const auto report = nlohmann::json::parse(r.out);
    EXPECT_FALSE(report["ok"].get<bool>());
    ASSERT_EQ(report["designs"].size(), 3u);
    EXPECT_EQ(report["designs"][2]["symmetry"], "quarter turn");
    EXPECT_EQ(report["designs"][0]["id"], report["designs"][1]["id"]);
    // Three designs make 3 * 2 / 2 = 3 pairs. The first is taken to be designs 0 and 1, the two
    // that share an id.
    ASSERT_EQ(report["pairs"].size(), 3u);
    EXPECT_TRUE(report["pairs"][0]["sharedId"].get<bool>());
    EXPECT_TRUE(report["pairs"][0]["minHammingDistance"].is_number());
    // One problem for the shared id and one for the symmetric design.
    EXPECT_EQ(report["problems"].size(), 2u);
}

// The report is written as it is computed; a stream that fails stops it with an error, in
// either form, instead of a report cut short passing for a whole one.
TEST(MarkerReports, AFailingStreamStopsTheReportWithAnError) {
    // Fifty equal designs make 50 * 49 / 2 = 1225 pairs, a report of some length.
    const std::vector<OpenCVVelmora::MarkerDesign> designs(50, VelmoraMarkerTest::builtIn());
    const auto result = OpenCVVelmora::checkDesignSet(designs);
    for (const bool json : {false, true}) {
        std::ostringstream out;
        // A stream in this state drops what is written and, by default, does not throw. The
        // writers have to look at the stream's state themselves for the error to appear.
        out.setstate(std::ios::badbit);
        EXPECT_THROW(json ? VelmoraTools::writeCheckJson(out, designs, result)
                          : VelmoraTools::writeCheckText(out, designs, result),
                     std::runtime_error)
            << (json ? "json" : "text");
    }
}

TEST_F(MarkerTool, SuggestWritesADesignsFileTheCheckerPasses) {
    const ToolRun toStdout = run({"--suggest", "6", "--grid", "5", "--seed", "9"});
    ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err;
    // Parsing the whole output as a designs file also proves that nothing else, such as a progress
    // message, is mixed into it.
    const auto designs = VelmoraDesigns::parseDesigns(toStdout.out, "stdout");
    ASSERT_EQ(designs.size(), 6u);
    EXPECT_TRUE(OpenCVVelmora::checkDesigns(designs).ok());

    const std::string file = path("suggested.json");
    ASSERT_EQ(run({"--suggest", "6", "--grid", "5", "--seed", "9", "--out", file}).exitCode, 0);
    // The seed is the same in both runs, so the file must match the printed text byte for byte.
    EXPECT_EQ(readAll(file), toStdout.out);
    EXPECT_EQ(run({"--check", "--designs", file}).exitCode, 0);
}

}  // namespace
