/*
 * Feeds synthetic marker poses, stamped at a steady frame rate, to the pose filter and to the
 * marker smoother, and compares what comes out with the known truth. Rotation vectors and
 * translations become 4 x 4 poses, go through the object under test, and are measured again as a
 * translation error and a rotation angle. Both objects carry state from call to call, so each
 * scenario starts with a new one and the order and times of its calls are part of the test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "detection/MarkerSmoother.h"
#include "detection/PoseFilter.h"

namespace {

using OpenCVVelmora::Marker;
using OpenCVVelmora::MarkerDetector;
using OpenCVVelmora::MarkerSmoother;
using OpenCVVelmora::PoseFilter;

constexpr double kFrameSeconds = 1.0 / 30.0;

// Rotation in the upper left 3 x 3, translation in the last column. The values are narrowed to
// float here, so an exact comparison with a double holds only for numbers that float can
// represent.
cv::Matx44f poseOf(const cv::Vec3d& rvec, const cv::Vec3d& t) {
    cv::Matx33d r;
    cv::Rodrigues(rvec, r);
    return cv::Matx44f(r(0, 0), r(0, 1), r(0, 2), t[0], r(1, 0), r(1, 1), r(1, 2), t[1], r(2, 0),
                       r(2, 1), r(2, 2), t[2], 0, 0, 0, 1);
}

cv::Vec3d translationOf(const cv::Matx44f& pose) { return {pose(0, 3), pose(1, 3), pose(2, 3)}; }

// Angle between the rotations of two poses, radians.
double angleBetween(const cv::Matx44f& a, const cv::Matx44f& b) {
    cv::Matx33d ra, rb;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            ra(i, j) = a(i, j);
            rb(i, j) = b(i, j);
        }
    cv::Vec3d axis;
    // ra * rb.t() is the turn that leads from b to a. The length of its rotation vector is the
    // angle, between 0 and pi and without a sign, so swapping a and b gives the same result.
    cv::Rodrigues(cv::Matx33d(ra * rb.t()), axis);
    return cv::norm(axis);
}

// A still marker whose measured pose jitters as robust mode's does under sensor noise sigma 5
// (the bench's still marker, 5 sides away): translation 0.03 % of the distance, mostly in
// depth, rotation about 0.07 degrees about a random axis.
struct NoisyPose {
    // A fixed seed, so each new NoisyPose starts the same sequence again.
    std::mt19937 random{7};
    std::normal_distribution<double> noise{0.0, 1.0};
    cv::Matx44f operator()(const cv::Vec3d& rvec, const cv::Vec3d& t) {
        // Depth gets five times the sideways noise: 0.0015 at a distance of 5 is the 0.03 % named
        // above.
        const cv::Vec3d dt(0.0003 * noise(random), 0.0003 * noise(random), 0.0015 * noise(random));
        const cv::Vec3d dr(0.0012 * noise(random), 0.0012 * noise(random), 0.0005 * noise(random));
        return poseOf(rvec + dr, t + dt);
    }
};

TEST(PoseFilterTest, StillMarkerJitterDropsSeveralFold) {
    const cv::Vec3d rvec(0.4, -0.3, 0.2), t(0.2, -0.1, 5.0);
    const cv::Matx44f truth = poseOf(rvec, t);
    NoisyPose noisy;
    PoseFilter filter;
    double rawT = 0, rawR = 0, outT = 0, outR = 0;
    int counted = 0;
    for (int f = 0; f < 300; ++f) {
        const cv::Matx44f measured = noisy(rvec, t);
        const cv::Matx44f out = filter.filter(measured, f * kFrameSeconds);
        if (f < 60) continue;  // the start, taken as it came
        ++counted;
        rawT += cv::norm(translationOf(measured) - t, cv::NORM_L2SQR);
        rawR += std::pow(angleBetween(measured, truth), 2);
        outT += cv::norm(translationOf(out) - t, cv::NORM_L2SQR);
        outR += std::pow(angleBetween(out, truth), 2);
    }
    // Both sums run over the same frames, so the root of their ratio is the ratio of the RMS
    // errors. A factor of 2.8 means the squared error falls to about an eighth.
    EXPECT_GT(std::sqrt(rawT / outT), 2.8) << "translation";
    EXPECT_GT(std::sqrt(rawR / outR), 2.8) << "rotation";
}

TEST(PoseFilterTest, ConstantMotionLagsLittleAndAStepSettles) {
    struct Case {
        const char* name;
        bool step;
    };
    for (const Case c : {Case{"constant speed", false}, Case{"step", true}}) {
        SCOPED_TRACE(c.name);
        PoseFilter filter;
        double lastError = 0, lastAngleError = 0;
        for (int f = 0; f <= 90; ++f) {
            const double s = f * kFrameSeconds;
            // Two marker sides per second sideways while turning 60 degrees per second, or a
            // jump of half a side and 20 degrees after the first second.
            const double x = c.step ? (f >= 30 ? 0.5 : 0.0) : 2.0 * s;
            const double a = c.step ? (f >= 30 ? 0.35 : 0.0) : 1.05 * s;
            const cv::Vec3d truthT(x, 0, 5), truthR(0, a, 0);
            const cv::Matx44f out = filter.filter(poseOf(truthR, truthT), s);
            lastError = cv::norm(translationOf(out) - truthT);
            lastAngleError = angleBetween(out, poseOf(truthR, truthT));
            if (!c.step && f > 30) {
                // Behind by a fortieth of a second's travel and turn at most.
                EXPECT_LT(lastError, 2.0 / 40) << "frame " << f;
                EXPECT_LT(lastAngleError, 1.05 / 40) << "frame " << f;
            }
            // Frame 45 is 15 frames after the jump at frame 30. The limits leave a tenth of the
            // jump: 0.05 of 0.5 sides and 0.035 of 0.35 radians.
            if (c.step && f == 45) {
                // Half a second after the jump the object is nearly there.
                EXPECT_LT(lastError, 0.05) << "frame " << f;
                EXPECT_LT(lastAngleError, 0.035) << "frame " << f;
            }
        }
        // Two seconds after the jump at most a hundredth of its 0.5 sides may remain. For constant
        // speed these limits are wider than the per-frame ones above, which decide that case.
        EXPECT_LT(lastError, c.step ? 0.005 : 0.1);
        EXPECT_LT(lastAngleError, c.step ? 0.005 : 0.06);
    }
}

TEST(PoseFilterTest, RotationTakesTheShortWayAcrossTheHalfTurn) {
    // Turning steadily through 180 degrees about z: the rotation vector wraps, the quaternion's
    // sign may flip; the output must keep turning a little each frame, never jump.
    PoseFilter filter;
    cv::Matx44f previous;
    for (int f = 0; f < 60; ++f) {
        // The angle passes pi between frame 27 (3.14) and frame 28 (3.16), well inside the run.
        const double angle = 2.6 + 0.02 * f;
        const cv::Matx44f out =
            filter.filter(poseOf(cv::Vec3d(0, 0, angle), cv::Vec3d(0, 0, 5)), f * kFrameSeconds);
        if (f > 0) {
            // The input turns 0.02 radians a frame, so 0.03 leaves room for uneven smoothing but
            // not for a blend the long way round.
            EXPECT_LT(angleBetween(out, previous), 0.03) << "frame " << f;
        }
        const cv::Matx33f r = out.get_minor<3, 3>(0, 0);
        // A rotation times its transpose is the identity; blended output that was no longer a pure
        // rotation would fail here.
        EXPECT_LT(cv::norm(r * r.t() - cv::Matx33f::eye()), 1e-5);
        previous = out;
    }
}

TEST(PoseFilterTest, RestartsOnTimeGoingBackAndRejectsBadInput) {
    PoseFilter filter;
    const cv::Matx44f a = poseOf({0, 0, 0}, {0, 0, 5});
    const cv::Matx44f b = poseOf({0, 0.3, 0}, {1, 0, 5});
    // These four calls build on each other: the first pose comes back unchanged, the second is
    // blended with it, and the last two depend on the time of the second.
    EXPECT_EQ(filter.filter(a, 1.0), a);
    const cv::Matx44f blended = filter.filter(b, 1.0 + kFrameSeconds);
    EXPECT_NE(blended, b);
    EXPECT_EQ(filter.filter(b, 1.0 + kFrameSeconds), blended) << "same time, same output";
    EXPECT_EQ(filter.filter(b, 0.5), b) << "time went back: start afresh";

    cv::Matx44f bad = a;
    bad(0, 3) = std::nanf("");
    EXPECT_THROW(filter.filter(bad, 2.0), std::invalid_argument);
    EXPECT_THROW(filter.filter(a, std::nan("")), std::invalid_argument);
    PoseFilter::Settings zeroCutoff;
    zeroCutoff.minCutoff = 0;
    // Braces are needed: with parentheses the statement would declare a default-constructed filter
    // named zeroCutoff and never pass the settings.
    EXPECT_THROW(PoseFilter{zeroCutoff}, std::invalid_argument);
    PoseFilter::Settings negativeBeta;
    negativeBeta.rotationBeta = -1;
    EXPECT_THROW(PoseFilter{negativeBeta}, std::invalid_argument);
}

std::shared_ptr<Marker> markerAt(int design, const cv::Vec3d& t) {
    auto marker = std::make_shared<Marker>();
    marker->design = design;
    // Markers of one design share their id too, so two of them differ only in their translation.
    marker->id = 100 + design;
    marker->transformation = poseOf({0, 0, 0}, t);
    marker->hasPose = true;
    return marker;
}

TEST(MarkerSmootherTest, EachMarkerIsFilteredOnItsOwn) {
    // Two markers of one design and one of another, all still, measured with an alternating
    // error: each output settles on its own marker, none is pulled towards another.
    MarkerSmoother smoother;
    const cv::Vec3d where[3] = {{-2, 0, 6}, {2, 0, 6}, {0, 1, 4}};
    MarkerDetector::MarkerList out;
    for (int f = 0; f < 60; ++f) {
        const double wobble = f % 2 ? 0.02 : -0.02;
        MarkerDetector::MarkerList frame = {markerAt(0, where[0] + cv::Vec3d(0, 0, wobble)),
                                            markerAt(1, where[2] + cv::Vec3d(0, 0, wobble)),
                                            markerAt(0, where[1] + cv::Vec3d(0, 0, wobble))};
        // The two of design 0 come in either order.
        if (f % 3 == 0) std::swap(frame[0], frame[2]);
        out = smoother.smooth(frame, f * kFrameSeconds);
        ASSERT_EQ(out.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NE(out[i], frame[i]) << "copies, the detector's markers untouched";
            EXPECT_EQ(out[i]->design, frame[i]->design);
            // Input and settled output both lie within 0.02 of the true depth, at most 0.04 apart,
            // so 0.05 passes. A pull towards the other marker of design 0, 4 units away, would
            // not.
            EXPECT_LT(cv::norm(translationOf(out[i]->transformation) -
                               translationOf(frame[i]->transformation)),
                      0.05)
                << "frame " << f << " marker " << i;
        }
    }
    // Index 1 is never swapped, so it is the design 1 marker at depth 4. The raw error is 0.02;
    // staying under 0.01 shows that the wobble was smoothed and not passed on.
    EXPECT_LT(std::abs(out[1]->transformation(2, 3) - 4.0), 0.01);
}

TEST(MarkerSmootherTest, AMarkerLostForAWhileReappearsWithoutSmear) {
    struct Case {
        const char* name;
        int gapFrames;
        cv::Vec3d foundAt;
        bool expectFresh;
    };
    const Case cases[] = {
        {"lost long, found elsewhere nearby", 10, {0.5, 0, 5}, true},
        {"lost briefly, found at once far away", 1, {3, 0, 5}, true},
        {"lost briefly, found nearby: filtered on", 2, {0.5, 0, 5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkerSmoother smoother;
        int f = 0;
        for (; f < 30; ++f) smoother.smooth({markerAt(0, {0, 0, 5})}, f * kFrameSeconds);
        // Empty frames are still handed over, with the clock running on. With a gap of 10 the
        // marker is last seen at frame 29 and found again at frame 40.
        for (int g = 0; g < c.gapFrames; ++g, ++f) smoother.smooth({}, f * kFrameSeconds);
        const auto out = smoother.smooth({markerAt(0, c.foundAt)}, f * kFrameSeconds);
        const double offset = cv::norm(translationOf(out[0]->transformation) - c.foundAt);
        if (c.expectFresh) {
            // Exact equality is fair here: 0.5, 3 and 5 are represented exactly in float, so an
            // unfiltered pose gives an offset of zero. A filtered one is held back towards the old
            // place at x = 0.
            EXPECT_EQ(offset, 0.0);
        } else {
            EXPECT_GT(offset, 0.01);
        }
    }
}

TEST(MarkerSmootherTest, MarkersWithoutPoseAreCopiedAsTheyAre) {
    MarkerSmoother smoother;
    auto noPose = std::make_shared<Marker>();
    noPose->design = 0;
    noPose->points = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    const auto out = smoother.smooth({noPose}, 0.0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0]->hasPose);
    EXPECT_EQ(out[0]->points, noPose->points);
    // The transformation was never set on the input, so the copy must still hold zeros and no pose
    // made up by the smoother.
    EXPECT_EQ(out[0]->transformation, cv::Matx44f::zeros());
}

}  // namespace
