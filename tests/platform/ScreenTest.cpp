/*
 * Checks the conversion between orientations and their names, the cycle in which orientations
 * follow one another, and the aspect ratio, including a height of zero.
 */
#include "platform/Screen.h"

#include <gtest/gtest.h>

namespace Velmora {
namespace {

TEST(ScreenTest, OrientationNamesRoundTrip) {
    const std::pair<ScreenOrientation, const char*> cases[] = {
        {ScreenOrientation::Portrait, "Portrait"},
        {ScreenOrientation::PortraitUpsideDown, "PortraitUpsideDown"},
        {ScreenOrientation::LandscapeLeft, "LandscapeLeft"},
        {ScreenOrientation::LandscapeRight, "LandscapeRight"},
    };
    for (const auto& [orientation, name] : cases) {
        EXPECT_EQ(OrientationName(orientation), name);
        EXPECT_EQ(ParseOrientation(name), orientation);
    }
    // Matching is case-sensitive, and an unknown name gives no value instead of an exception.
    EXPECT_EQ(ParseOrientation("portrait"), std::nullopt);
    EXPECT_EQ(ParseOrientation(""), std::nullopt);
}

TEST(ScreenTest, NextOrientationTurnsAQuarterAtATime) {
    ScreenOrientation o = ScreenOrientation::Portrait;
    const ScreenOrientation expected[] = {
        ScreenOrientation::LandscapeLeft, ScreenOrientation::PortraitUpsideDown,
        ScreenOrientation::LandscapeRight, ScreenOrientation::Portrait};
    for (ScreenOrientation e : expected) {
        // The result is fed back in, so each turn starts where the last one ended and the fourth
        // returns to Portrait.
        o = NextOrientation(o);
        EXPECT_EQ(o, e);
    }
    // Upside down still counts as portrait.
    EXPECT_TRUE(IsPortrait(ScreenOrientation::PortraitUpsideDown));
    EXPECT_FALSE(IsPortrait(ScreenOrientation::LandscapeRight));
}

TEST(ScreenTest, AspectIsWidthOverHeight) {
    EXPECT_FLOAT_EQ((Screen{1080, 1920}).aspect(), 1080.0f / 1920.0f);
    // A height of zero yields 1 instead of dividing 100 by 0.
    EXPECT_FLOAT_EQ((Screen{100, 0}).aspect(), 1.0f);
}

}  // namespace
}  // namespace Velmora
