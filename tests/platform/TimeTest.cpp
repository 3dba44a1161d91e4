/*
 * Checks that the stepped clock derives time from the frame number alone and that the real clock
 * starts at zero.
 */
#include "platform/Time.h"

#include <gtest/gtest.h>

namespace Velmora {
namespace {

TEST(TimeTest, SteppedClockComputesEachFrameFromItsNumber) {
    SteppedClock clock(0.1);
    // Summing 0.1 a thousand times drifts; n * step does not.
    EXPECT_EQ(clock.TimeAtFrame(1000), 1000 * 0.1);
    EXPECT_EQ(clock.TimeAtFrame(0), 0.0);
}

TEST(TimeTest, RealClockStartsAtZeroAndNeverGoesBack) {
    RealClock clock;
    EXPECT_EQ(clock.TimeAtFrame(0), 0.0);
    double previous = 0.0;
    for (int frame = 1; frame < 100; ++frame) {
        const double t = clock.TimeAtFrame(frame);
        // Equal readings are allowed, since two calls may fall within one tick of the clock.
        EXPECT_GE(t, previous);
        previous = t;
    }
}

}  // namespace
}  // namespace Velmora
