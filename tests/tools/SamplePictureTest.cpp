// The bundled sample picture and its generator: every marker in it is found, with the right id.

#include "SamplePicture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "ToolRun.h"
#include "detection/MarkerDetector.h"
#include "tests/support/MarkerScene.h"
#include "tools/common/DesignsFile.h"

namespace {

using testing::UnorderedElementsAre;

const std::filesystem::path kSource(VELMORA_SOURCE_DIR);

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
    EXPECT_THAT(idsOf(builtIn.lines[0]), UnorderedElementsAre(89, 89));

    const auto bundled = VelmoraToolsTest::runDetect(
        {"--designs", (kSource / "assets/designs/default.json").string(), picture});
    ASSERT_EQ(bundled.exitCode, 0) << bundled.err;
    EXPECT_THAT(idsOf(bundled.lines.at(0)), UnorderedElementsAre(70, 91, 14));
}

TEST(SamplePicture, GeneratorOutputIsDeterministicAndEveryMarkerIsFound) {
    std::vector<OpenCVVelmora::MarkerDesign> designs{
        VelmoraTest::designFromBits(5, "1000001110101111011110111")};
    const auto bundled = VelmoraTools::readDesignsFile(kSource / "assets/designs/default.json");
    designs.insert(designs.end(), bundled.begin(), bundled.end());
    VelmoraTools::SamplePictureSettings settings;
    settings.size = cv::Size(1024, 768);
    const cv::Mat bgr = VelmoraTools::renderSamplePicture(designs, settings);
    ASSERT_EQ(bgr.size(), settings.size);
    EXPECT_EQ(cv::norm(bgr, VelmoraTools::renderSamplePicture(designs, settings), cv::NORM_INF), 0);

    cv::Mat rgba;
    cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
    OpenCVVelmora::MarkerDetector detector(VelmoraTest::cameraMatrix(1024, settings.size),
                                           VelmoraTest::zeroDistortion(), designs);
    detector.processFrame(rgba, 1.0f);
    std::vector<int> ids;
    for (const auto& marker : detector.getFindMarkers()) ids.push_back(marker->id);
    EXPECT_THAT(ids, UnorderedElementsAre(89, 89, 70, 91, 14));
}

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

}  // namespace
