// The bundled sample picture and its generator: every marker in it is found, with the right id.

#include "SamplePicture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ToolRun.h"
#include "designs/DesignsFile.h"
#include "detection/BuiltInDesign.h"
#include "detection/MarkerDetector.h"
#include "tests/support/MarkerScene.h"
#include "tests/support/TempDir.h"

namespace {

using testing::UnorderedElementsAre;

const std::filesystem::path kSource(VELMORA_SOURCE_DIR);

// Keeps the output order and repeats, so a marker design shown twice gives its id twice.
std::vector<int> idsOf(const nlohmann::json& line) {
    std::vector<int> ids;
    for (const auto& marker : line["markers"]) ids.push_back(marker["id"].get<int>());
    return ids;
}

TEST(SamplePicture, BundledPictureShowsTheBuiltInDesignTwiceAndEachBundledDesignOnce) {
    const std::string picture = (kSource / "assets/pictures/sample.png").string();
    const auto builtIn = VelmoraToolsTest::runDetect({picture});
    ASSERT_EQ(builtIn.exitCode, 0) << builtIn.err;
    ASSERT_EQ(builtIn.lines.size(), 1u);
    // Only the built-in design is searched for here, so the bundled designs in the same picture go
    // unreported.
    EXPECT_THAT(idsOf(builtIn.lines[0]), UnorderedElementsAre(89, 89));

    const auto bundled = VelmoraToolsTest::runDetect(
        {"--designs", (kSource / "assets/designs/default.json").string(), picture});
    ASSERT_EQ(bundled.exitCode, 0) << bundled.err;
    // A designs file replaces the built-in design instead of adding to it: 89 is absent although
    // the same picture shows it twice.
    EXPECT_THAT(idsOf(bundled.lines.at(0)), UnorderedElementsAre(70, 91, 14));
}

TEST(SamplePicture, GeneratorOutputIsDeterministicAndEveryMarkerIsFound) {
    // The same list is drawn and then searched for. The built-in design leads it and is expected
    // twice, the bundled ones once each, which makes five ids.
    std::vector<OpenCVVelmora::MarkerDesign> designs{OpenCVVelmora::builtInDesign()};
    const auto bundled = VelmoraDesigns::readDesignsFile(kSource / "assets/designs/default.json");
    designs.insert(designs.end(), bundled.begin(), bundled.end());
    VelmoraTools::SamplePictureSettings settings;
    settings.size = cv::Size(1024, 768);
    const cv::Mat bgr = VelmoraTools::renderSamplePicture(designs, settings);
    ASSERT_EQ(bgr.size(), settings.size);
    // NORM_INF is the largest difference in any pixel and channel, so 0 means that both renderings
    // are identical.
    EXPECT_EQ(cv::norm(bgr, VelmoraTools::renderSamplePicture(designs, settings), cv::NORM_INF), 0);

    cv::Mat rgba;
    // The picture is rendered as BGR, while the detector is fed RGBA.
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    OpenCVVelmora::MarkerDetector detector(VelmoraTest::cameraMatrix(1024, settings.size),
                                           VelmoraTest::zeroDistortion(), designs);
    detector.processFrame(rgba, 1.0f);
    std::vector<int> ids;
    for (const auto& marker : detector.getFindMarkers()) ids.push_back(marker->id);
    EXPECT_THAT(ids, UnorderedElementsAre(89, 89, 70, 91, 14));
}

// The size changes only before the last call, so the first two exercise the design list: none,
// then eight.
TEST(SamplePicture, RejectsWhatCannotBeLaidOut) {
    VelmoraTools::SamplePictureSettings settings;
    EXPECT_THROW(VelmoraTools::renderSamplePicture({}, settings), std::invalid_argument);
    EXPECT_THROW(
        VelmoraTools::renderSamplePicture(std::vector<OpenCVVelmora::MarkerDesign>(8), settings),
        std::invalid_argument);
    settings.size = cv::Size(100, 100);
    EXPECT_THROW(VelmoraTools::renderSamplePicture({OpenCVVelmora::MarkerDesign()}, settings),
                 std::invalid_argument);
}

TEST(MakePictureTool, WritesThePictureOfTheRequestedSize) {
    VelmoraTest::TempDir dir;
    const auto output = dir / "picture.png";
    const auto result =
        VelmoraToolsTest::runMakePicture({"--width", "640", "--height", "480", output.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // imread returns an empty Mat when it cannot read a file, so a missing or broken picture fails
    // here as a size mismatch.
    EXPECT_EQ(cv::imread(output.string()).size(), cv::Size(640, 480));
    // Without --designs only the built-in design is shown, twice.
    const auto found = VelmoraToolsTest::runDetect({output.string()});
    EXPECT_THAT(idsOf(found.lines.at(0)), UnorderedElementsAre(89, 89));
}

// One command line that must be refused, with a piece of the message that tells which check
// refused it.
struct MakePictureError {
    std::vector<std::string> arguments;  // "@" stands for the temp directory
    const char* stderrHas;
};

// Names the case by its command line in test listings.
void PrintTo(const MakePictureError& c, std::ostream* os) {
    *os << "velmora-make-picture";
    for (const auto& a : c.arguments) *os << ' ' << a;
}

// Needs no state of its own; it gives TEST_P the parameter type and the suite name.
class MakePictureToolRejects : public testing::TestWithParam<MakePictureError> {};

TEST_P(MakePictureToolRejects, WithOneLineAndExitCode2) {
    VelmoraTest::TempDir dir;
    // This is valid JSON of the wrong shape, so the case that passes it gets beyond parsing and
    // fails because "designs" is a number.
    dir.write("bad.json", R"({"designs": 1})");
    std::vector<std::string> arguments;
    for (std::string a : GetParam().arguments) {
        // Only a leading '@' is replaced: "@/p.png" becomes the temp directory's path followed by
        // "/p.png". front() needs a non-empty string, so no case may contain an empty argument.
        if (a.front() == '@') a = dir.path().string() + a.substr(1);
        arguments.push_back(a);
    }
    const auto result = VelmoraToolsTest::runMakePicture(arguments);
    EXPECT_EQ(result.exitCode, 2);
    // Exactly one newline means a single error line, with no usage text around it.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_THAT(result.err, testing::HasSubstr(GetParam().stderrHas));
}

// The empty argument list checks that OUTPUT is required. The two "cannot be written" cases fail
// for different reasons: a folder that does not exist, and an extension that names no picture
// format.
INSTANTIATE_TEST_SUITE_P(
    Cases, MakePictureToolRejects,
    testing::Values(MakePictureError{{}, "OUTPUT"},
                    MakePictureError{{"--width", "wide", "@/p.png"}, "--width"},
                    MakePictureError{{"--width", "100", "@/p.png"}, "size below 320 x 240"},
                    MakePictureError{{"--designs", "@/bad.json", "@/p.png"},
                                     "\"designs\" is not an array"},
                    MakePictureError{{"@/no/such/dir/p.png"}, "cannot be written"},
                    MakePictureError{{"@/p.unknown-format"}, "cannot be written"}));

}  // namespace
