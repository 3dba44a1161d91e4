/*
 * Runs the marker-picture screen inside a ScreenRig and checks how the camera is fitted to the
 * quad, how the picture index moves and whether a detector can read the pictures. Screen size,
 * quad scale and designs are set on the rig before Open, because the screen takes them up when it
 * is built. After that, button presses and Step drive it, and the results are read straight from
 * the component and its main camera.
 */
#include "presentation/screens/ShowARMarker.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ScreenRig.h"
#include "platform/MeshRenderer.h"
#include "presentation/screens/ScreenNames.h"

namespace {

using namespace VelmoraScreenTest;
using Strings = std::vector<std::string>;
using VelmoraSample::ShowARMarker;
namespace Names = VelmoraSample::ScreenNames;

Velmora::Screen ScreenOf(int width, int height) {
    Velmora::Screen screen;
    screen.width = width;
    screen.height = height;
    return screen;
}

const Velmora::Texture2D* Shown(const ShowARMarker& display) {
    return display.object().GetComponent<Velmora::MeshRenderer>()->material.mainTexture.get();
}

TEST(ShowARMarkerFit, HalfHeightFitsTheQuadToTheScreen) {
    struct Case {
        const char* name;
        float sx, sy;
        int width, height;
        float halfHeight;  // exactly as computed in single precision
    };
    // The side with fewer pixels per unit of quad decides. For 2 x 1 on 1000 x 1000 the width
    // gives 1000 / 2 = 500 against 1000, so half the height is 2 * 1000 / 1000 * 0.5 = 1. For 1 x
    // 3 the height gives 333 against 1000, so it is 3 * 0.5 = 1.5.
    const Case cases[] = {
        {"unit quad, portrait: spans the width", 1.0f, 1.0f, 1080, 1920,
         1.0f * 1920.0f / 1080.0f * 0.5f},
        {"unit quad, landscape: spans the height", 1.0f, 1.0f, 1920, 1080, 0.5f},
        {"wide quad on a square screen", 2.0f, 1.0f, 1000, 1000, 2.0f * 1000.0f / 1000.0f * 0.5f},
        {"tall quad on a square screen", 1.0f, 3.0f, 1000, 1000, 1.5f},
        // W / sx = H / sy exactly: the height branch, whose value differs from the other's here.
        {"equal ratios", 0.3f, 0.3f, 111, 111, 0.3f * 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenRig rig(ScreenOf(c.width, c.height));
        rig.Adjust(Names::ShowARMarker, [&c](Velmora::Scene& scene) {
            scene.FindComponents<ShowARMarker>().at(0)->transform().localScale =
                Velmora::Vec3(c.sx, c.sy, 1.0f);
        });
        rig.Open(Names::ShowARMarker);
        const auto& display = rig.Get<ShowARMarker>();
        // Compared exactly, so the expected values repeat the multiplications and divisions in a
        // fixed order; nine digits are enough to tell any two floats apart in the message.
        EXPECT_EQ(display.mainCamera->orthographicSize, c.halfHeight)
            << std::setprecision(9) << display.mainCamera->orthographicSize << " vs "
            << c.halfHeight;
        EXPECT_EQ(display.transform().localScale, Velmora::Vec3(c.sx, c.sy, 1.0f))
            << "the quad is never scaled";
        EXPECT_EQ(rig.Faults(), Strings{});
    }
    // If rounding gave both formulas the same value, the equal-ratio case would pass whichever
    // branch was taken.
    EXPECT_NE(0.3f * 111.0f / 111.0f * 0.5f, 0.3f * 0.5f)
        << "the equal-ratio case tells the branches apart";
    EXPECT_NEAR(1920.0f / 1080.0f * 0.5f, 0.8889f, 1e-4f);
}

TEST(ShowARMarkerPictures, NextMarkerCyclesThroughThePictures) {
    // One picture is the edge case: each press wraps straight back to index 0.
    for (const std::size_t count : {std::size_t{3}, std::size_t{1}}) {
        SCOPED_TRACE(std::to_string(count) + " pictures");
        ScreenRig rig;
        rig.content->designs.assign(TestDesigns().begin(), TestDesigns().begin() + count);
        rig.Open(Names::ShowARMarker);
        auto& display = rig.Get<ShowARMarker>();
        ASSERT_EQ(display.markerTexture.size(), count);
        EXPECT_EQ(display.index, 0);
        EXPECT_EQ(Shown(display), display.markerTexture[0].get());
        EXPECT_EQ(rig.engine->ButtonLabels(), (Strings{"Back", "Next Marker"}));

        // The fit is made once, before the first frame.
        const float halfHeight = display.mainCamera->orthographicSize;
        // A screen this narrow would need a half height of 2000 / 300 * 0.5, about 3.33, for the
        // unit quad, so a second fit would show in the check after the loop.
        rig.engine->screen() = ScreenOf(300, 2000);
        // Two full rounds: with three pictures the index runs 1, 2, 0, 1, 2, 0.
        for (std::size_t press = 1; press <= 2 * count; ++press) {
            ASSERT_TRUE(rig.engine->PressButton("Next Marker"));
            rig.Step();
            EXPECT_EQ(display.index, static_cast<int>(press % count)) << "press " << press;
            EXPECT_EQ(Shown(display), display.markerTexture[press % count].get())
                << "press " << press;
        }
        EXPECT_EQ(display.mainCamera->orthographicSize, halfHeight);
    }
}

// With a UI strip along the bottom (and one on the left) the quad fits the rest of the screen,
// centred there; the label under it names the picture and its design's id.
TEST(ShowARMarkerFit, FitsTheAreaTheUiLeavesAndLabelsThePicture) {
    ScreenRig rig(ScreenOf(1280, 720));
    rig.Open(Names::ShowARMarker);
    auto& display = rig.Get<ShowARMarker>();
    ASSERT_NE(display.label, nullptr);
    EXPECT_EQ(display.label->title, "index 0 of 3, id " + std::to_string(IdOf(TestDesigns()[0])));

    // The strips take 120 px at the bottom and 80 px at the left of 1280 x 720, leaving 1200 x
    // 600. Height limits a square quad there, so it covers 600 x 600 px centred on x = 680.
    rig.engine->screen().uiInsets = {0.0f, 120.0f, 80.0f, 0.0f};
    rig.Step();
    const Velmora::Screen& screen = rig.engine->screen();
    const Velmora::Vec3 centre = display.transform().WorldPosition();
    // Opposite corners of the quad, half a unit from its centre; the offsets hold only while its
    // scale stays 1, which is checked below. Screen y counts down from the top edge.
    const Velmora::Vec3 top =
        display.mainCamera->WorldToScreenPoint(centre + Velmora::Vec3(-0.5f, 0.5f, 0.0f), screen);
    const Velmora::Vec3 bottom =
        display.mainCamera->WorldToScreenPoint(centre + Velmora::Vec3(0.5f, -0.5f, 0.0f), screen);
    EXPECT_NEAR(top.y, 0.0f, 0.01f);
    EXPECT_NEAR(bottom.y, 600.0f, 0.01f) << "down to the strip";
    EXPECT_NEAR((top.x + bottom.x) * 0.5f, 80.0f + 1200.0f * 0.5f, 0.01f) << "centred beside it";
    EXPECT_EQ(display.transform().localScale, Velmora::Vec3(1.0f, 1.0f, 1.0f));

    ASSERT_TRUE(rig.engine->PressButton("Next Marker"));
    rig.Step();
    EXPECT_EQ(display.label->title, "index 1 of 3, id " + std::to_string(IdOf(TestDesigns()[1])));
}

TEST(ShowARMarkerPictures, ThePicturesShowTheScenesDesigns) {
    ScreenRig rig;
    rig.Open(Names::ShowARMarker);
    const auto& display = rig.Get<ShowARMarker>();
    ASSERT_EQ(display.markerTexture.size(), TestDesigns().size());
    for (std::size_t i = 0; i < TestDesigns().size(); ++i) {
        cv::Mat picture;
        Velmora::TextureToMat(*display.markerTexture[i], picture);
        // The white margin gives the marker's dark outline something to stand out against, which
        // square-marker detection relies on.
        cv::copyMakeBorder(picture, picture, 40, 40, 40, 40, cv::BORDER_CONSTANT,
                           cv::Scalar(255, 255, 255, 255));
        EXPECT_EQ(DetectedIds(picture, TestDesigns()), std::vector<int>{IdOf(TestDesigns()[i])})
            << "picture " << i;
    }
}

TEST(ShowARMarkerPictures, ThousandsOfDesignsShareABoundedAmountOfPicturesThatStillRead) {
    ScreenRig rig;
    // Whole sets of the three designs are appended until 4000 is reached, giving 1334 * 3 = 4002
    // entries.
    std::vector<OpenCVVelmora::MarkerDesign> many;
    while (many.size() < 4000) many.insert(many.end(), TestDesigns().begin(), TestDesigns().end());
    rig.content->designs = many;
    rig.Open(Names::ShowARMarker);
    const auto& display = rig.Get<ShowARMarker>();
    ASSERT_EQ(display.markerTexture.size(), many.size());
    // Four bytes per pixel, summed over every entry. The 256 MiB limit leaves about 67,000 bytes
    // for each of 4002 pictures, roughly 129 x 129 px.
    double bytes = 0;
    for (const auto& texture : display.markerTexture) {
        bytes += 4.0 * texture->width() * texture->height();
    }
    // Pictures of 48 px cells would take about 1.6 GB here.
    EXPECT_LE(bytes, 256.0 * 1024 * 1024);
    for (std::size_t i = 0; i < TestDesigns().size(); ++i) {
        cv::Mat picture;
        Velmora::TextureToMat(*display.markerTexture[i], picture);
        // Nearest neighbour gives the detector more pixels per cell without blurring the edges
        // between cells.
        cv::resize(picture, picture, {}, 4, 4, cv::INTER_NEAREST);
        cv::copyMakeBorder(picture, picture, 40, 40, 40, 40, cv::BORDER_CONSTANT,
                           cv::Scalar(255, 255, 255, 255));
        EXPECT_EQ(DetectedIds(picture, TestDesigns()), std::vector<int>{IdOf(TestDesigns()[i])})
            << "picture " << i;
    }
}

TEST(ShowARMarkerPictures, ComingBackStartsAtTheFirstPicture) {
    ScreenRig rig;
    rig.Open(Names::ShowARMarker);
    ASSERT_TRUE(rig.engine->PressButton("Next Marker"));
    rig.Step();
    // Index 1 has to be reached first, otherwise a 0 after coming back would prove nothing.
    ASSERT_EQ(rig.Get<ShowARMarker>().index, 1);

    ASSERT_TRUE(rig.engine->PressButton("Back"));
    rig.Step();
    ASSERT_EQ(rig.engine->scene().name(), Names::VelmoraSample);
    ASSERT_TRUE(rig.engine->PressButton("Show AR Marker"));
    rig.Step();
    // Fetched again because the scene was replaced on the way; a reference taken before Back would
    // belong to the old one.
    const auto& display = rig.Get<ShowARMarker>();
    EXPECT_EQ(display.index, 0);
    EXPECT_EQ(Shown(display), display.markerTexture[0].get());
}

}  // namespace
