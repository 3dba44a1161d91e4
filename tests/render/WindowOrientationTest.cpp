#include "platform/sdl/WindowOrientation.h"

#include <gtest/gtest.h>

namespace Velmora {
namespace {

using O = ScreenOrientation;

TEST(WindowOrientationTest, FollowsTheAspectKeepingTheLastChoiceOfEachPair) {
    WindowOrientation orientation(O::LandscapeLeft);
    EXPECT_EQ(orientation.ForSize(800, 600), O::LandscapeLeft);
    EXPECT_EQ(orientation.ForSize(600, 600), O::LandscapeLeft) << "square counts as landscape";
    EXPECT_EQ(orientation.ForSize(600, 800), O::Portrait);

    // Turning picks the next orientation; resizing afterwards keeps that one for its pair.
    EXPECT_EQ(orientation.Turn(), O::LandscapeLeft);  // Portrait -> LandscapeLeft
    EXPECT_EQ(orientation.Turn(), O::PortraitUpsideDown);
    EXPECT_EQ(orientation.ForSize(500, 900), O::PortraitUpsideDown);
    EXPECT_EQ(orientation.Turn(), O::LandscapeRight);
    EXPECT_EQ(orientation.ForSize(900, 500), O::LandscapeRight);
    EXPECT_EQ(orientation.ForSize(500, 900), O::PortraitUpsideDown);
    EXPECT_EQ(orientation.ForSize(900, 500), O::LandscapeRight);
}

TEST(WindowOrientationTest, StartsFromTheGivenOrientation) {
    WindowOrientation orientation(O::PortraitUpsideDown);
    EXPECT_EQ(orientation.current(), O::PortraitUpsideDown);
    EXPECT_EQ(orientation.ForSize(300, 400), O::PortraitUpsideDown);
    EXPECT_EQ(orientation.ForSize(400, 300), O::LandscapeLeft);
}

}  // namespace
}  // namespace Velmora
