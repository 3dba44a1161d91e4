#include "platform/FramePacer.h"

#include <gtest/gtest.h>

namespace {

// Frames started in `seconds` of a scripted clock by a loop whose frames each take `work`
// seconds and which waits as the pacer says.
int FramesIn(double fps, double work, double seconds) {
    Velmora::FramePacer pacer(fps);
    double now = 0.0;
    int frames = 0;
    while (true) {
        now += pacer.WaitBeforeFrame(now);
        if (now >= seconds - 1e-9) return frames;  // sums of steps are a hair off
        ++frames;
        now += work;
    }
}

TEST(FramePacer, CapsFramesPerSecondOfTheClock) {
    struct Case {
        double fps, work;
        int frames;  // in 10 s of scripted time
    };
    const Case cases[] = {
        {60, 0.001, 600},    // a cheap frame waits for its turn
        {60, 0.0, 600},      // an empty one too
        {30, 0.010, 300},    //
        {60, 0.025, 400},    // slower than the cap: every frame at once, no burst after
        {0, 0.001, 10000},   // no cap
        {-5, 0.001, 10000},  // no cap either
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps, " << c.work << " s per frame");
        EXPECT_EQ(FramesIn(c.fps, c.work, 10.0), c.frames);
    }
}

TEST(FramePacer, ALateFrameMovesTheGridInsteadOfCatchingUp) {
    Velmora::FramePacer pacer(10);
    EXPECT_DOUBLE_EQ(pacer.WaitBeforeFrame(0.0), 0.0);
    EXPECT_NEAR(pacer.WaitBeforeFrame(0.02), 0.08, 1e-12);
    // The frame at 0.1 took half a second: the next starts at once, the one after 0.1 s later.
    EXPECT_DOUBLE_EQ(pacer.WaitBeforeFrame(0.6), 0.0);
    EXPECT_NEAR(pacer.WaitBeforeFrame(0.61), 0.09, 1e-12);
}

}  // namespace
