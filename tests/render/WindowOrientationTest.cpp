/*
 * Checks the window's orientation logic as plain calculation, with no window open.
 * WindowOrientation chooses between portrait and landscape by the aspect of a size and remembers
 * the last orientation used in each pair, which Turn changes. FitWithin shrinks a size to fit
 * given limits.
 */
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
    // Turn goes round Portrait, LandscapeLeft, PortraitUpsideDown, LandscapeRight, and each step
    // replaces the remembered side of its pair.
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
    // No landscape side has been used yet, so the pair starts at LandscapeLeft.
    EXPECT_EQ(orientation.ForSize(400, 300), O::LandscapeLeft);
}

TEST(WindowOrientationTest, FitWithinScalesDownKeepingTheAspect) {
    struct Case {
        int width, height, maxWidth, maxHeight;
        int fitWidth, fitHeight;
    };
    // The tighter limit sets the scale and fractions are dropped: 1080 / 1280 = 0.84375, and 720 *
    // 0.84375 = 607.5 gives 607.
    const Case cases[] = {
        {720, 1280, 1920, 1080, 607, 1080},  // a portrait window on a landscape display
        {720, 1280, 1920, 1280, 720, 1280},  // exactly fits
        {400, 300, 1024, 768, 400, 300},     // small enough already
        {2000, 1000, 1000, 1000, 1000, 500},
        {3000, 10, 100, 100, 100, 1},  // never below one pixel
        {500, 500, 0, 0, 1, 1},        // no room at all
    };
    for (const Case& c : cases) {
        const WindowSize fit = FitWithin(c.width, c.height, c.maxWidth, c.maxHeight);
        EXPECT_EQ(fit.width, c.fitWidth) << c.width << "x" << c.height;
        EXPECT_EQ(fit.height, c.fitHeight) << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace Velmora
