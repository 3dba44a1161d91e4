/*
 * Holds warpGrey to the exact output of cv::warpPerspective with its default settings, on
 * single-channel 8-bit pictures. Both functions get the same frame, the same transform and the
 * same output size, and a single differing pixel fails the test. One test covers many random
 * quads, another hand-picked transforms and sizes, and the last the inputs that must raise an
 * error.
 */
#include "detection/CanonicalWarp.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <string>

using OpenCVVelmora::warpGrey;

namespace {

// A grey picture with edges, gradients and noise, so that every weight and rounding shows.
cv::Mat texturedGrey(cv::Size size, unsigned seed) {
    cv::Mat grey(size, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(grey, grey, cv::Size(0, 0), 1.5);
    for (int i = 0; i < 20; ++i) {
        cv::rectangle(grey, cv::Point(rng.uniform(0, size.width), rng.uniform(0, size.height)),
                      cv::Point(rng.uniform(0, size.width), rng.uniform(0, size.height)),
                      cv::Scalar(rng.uniform(0, 256)), cv::FILLED);
    }
    return grey;
}

// Quads as the detector warps them: anywhere in the frame and partly or wholly beyond it, any
// size from a few pixels to larger than the frame, any turn and tilt, corners in either order.
TEST(CanonicalWarpTest, MatchesWarpPerspectiveBitForBit) {
    const cv::Mat frame = texturedGrey(cv::Size(320, 240), 5u);
    std::mt19937 rng(20261224u);
    std::uniform_real_distribution<float> unit(0, 1);
    const std::array<cv::Point2f, 4> canonical = {cv::Point2f(0, 0), cv::Point2f(99, 0),
                                                  cv::Point2f(99, 99), cv::Point2f(0, 99)};
    // Both outputs are reused across the loop, so a pixel that warpGrey left unwritten could still
    // hold an earlier quad's value and show up as a difference.
    cv::Mat expected;
    cv::Mat actual;
    int crossing = 0;
    for (int i = 0; i < 20000; ++i) {
        const float cx = -60 + 440 * unit(rng);
        const float cy = -60 + 360 * unit(rng);
        // Multiplying two uniform draws favours small quads while still allowing sizes up to about
        // 202.
        const float half = 2 + 200 * unit(rng) * unit(rng);
        const float turn = 6.2832f * unit(rng);
        std::array<cv::Point2f, 4> quad;
        bool outside = false;
        for (int k = 0; k < 4; ++k) {
            // A square, its corners pulled about by up to 40 % of its half side.
            const float a = turn + 1.5708f * static_cast<float>(i % 2 ? k : 3 - k);
            // Each coordinate moves by at most 0.2 * half, since the centred draw lies within 0.5
            // of zero.
            quad[k] = cv::Point2f(cx + half * (std::cos(a) + 0.4f * (unit(rng) - 0.5f)),
                                  cy + half * (std::sin(a) + 0.4f * (unit(rng) - 0.5f)));
            outside =
                outside || quad[k].x < 0 || quad[k].y < 0 || quad[k].x > 319 || quad[k].y > 239;
        }
        crossing += outside ? 1 : 0;
        const cv::Matx33d transform(cv::getPerspectiveTransform(quad.data(), canonical.data()));
        cv::warpPerspective(frame, expected, transform, cv::Size(100, 100));
        warpGrey(frame, actual, transform, cv::Size(100, 100));
        ASSERT_EQ(cv::countNonZero(expected != actual), 0)
            << "quad " << i << ": " << quad[0] << quad[1] << quad[2] << quad[3];
    }
    // Guards the test itself: enough quads must reach past the frame for the border handling to be
    // compared as well.
    EXPECT_GT(crossing, 3000);
}

TEST(CanonicalWarpTest, OtherSizesAndShapes) {
    const cv::Mat frame = texturedGrey(cv::Size(97, 61), 9u);
    struct Case {
        const char* name;
        cv::Matx33d transform;
        cv::Size size;
    };
    // The transforms map frame to output, so sampling goes through their inverse. For "whole
    // pixels off", output (x, y) reads frame (x - 3, y + 2), which puts the first three columns
    // outside the frame. For "horizon in view" the inverse's denominator is 1 - 0.02x - 0.01y,
    // which reaches zero inside the output, for example at (50, 0).
    const Case cases[] = {
        {"identity", cv::Matx33d::eye(), cv::Size(97, 61)},
        {"whole pixels off", cv::Matx33d(1, 0, 3, 0, 1, -2, 0, 0, 1), cv::Size(40, 30)},
        {"wider than one block", cv::Matx33d(0.3, 0.1, 0, -0.05, 0.4, 0, 0.0001, 0.0002, 1),
         cv::Size(150, 7)},
        {"one pixel", cv::Matx33d(2, 0, 0, 0, 2, 0, 0, 0, 1), cv::Size(1, 1)},
        {"far outside", cv::Matx33d(1, 0, 5000, 0, 1, 5000, 0, 0, 1), cv::Size(20, 20)},
        {"horizon in view", cv::Matx33d(1, 0, 0, 0, 1, 0, 0.02, 0.01, 1), cv::Size(64, 64)},
    };
    for (const Case& c : cases) {
        cv::Mat expected;
        cv::Mat actual;
        cv::warpPerspective(frame, expected, c.transform, c.size);
        warpGrey(frame, actual, c.transform, c.size);
        EXPECT_EQ(cv::countNonZero(expected != actual), 0) << c.name;
    }
}

TEST(CanonicalWarpTest, RejectsWhatItCannotWarp) {
    cv::Mat out;
    // A default Mat already has type CV_8UC1, so this one must be refused for being empty, not for
    // its type. The other two calls break one rule each: the channel count and a zero width.
    EXPECT_THROW(warpGrey(cv::Mat(), out, cv::Matx33d::eye(), cv::Size(4, 4)),
                 std::invalid_argument);
    EXPECT_THROW(warpGrey(cv::Mat(4, 4, CV_8UC3), out, cv::Matx33d::eye(), cv::Size(4, 4)),
                 std::invalid_argument);
    EXPECT_THROW(warpGrey(cv::Mat(4, 4, CV_8UC1), out, cv::Matx33d::eye(), cv::Size(0, 4)),
                 std::invalid_argument);
}

}  // namespace
