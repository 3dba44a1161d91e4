// The detector at the edges of its input: frames too small for the corner refinement's window,
// poses the solver cannot give, and settings that would make the canonical image large.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "MarkerScene.h"
#include "detection/BuiltInDesign.h"
#include "detection/MarkerDetector.h"

using OpenCVVelmora::Marker;
using OpenCVVelmora::MarkerDesign;
using OpenCVVelmora::MarkerDetector;

namespace {

const MarkerDesign& builtIn() {
    static const MarkerDesign design = OpenCVVelmora::builtInDesign();
    return design;
}

struct SmallFrame {
    cv::Size frame;
    cv::Point topLeft;
    int side;  // of the ring's outer edge, px
};

void PrintTo(const SmallFrame& c, std::ostream* os) {
    *os << c.frame.width << " x " << c.frame.height << ", marker " << c.side << " px";
}

class MarkerDetectorSmallFrames : public testing::TestWithParam<SmallFrame> {};

// cornerSubPix's window does not fit frames under 15 px: such frames must still be detected in.
TEST_P(MarkerDetectorSmallFrames, FindTheMarkerTheyHold) {
    const SmallFrame& c = GetParam();
    cv::Mat frame = VelmoraTest::plainBackground(c.frame, 255);
    VelmoraTest::drawDesignAt(
        frame, builtIn(),
        VelmoraTest::squareCorners(cv::Point2f(c.topLeft) - cv::Point2f(0.5f, 0.5f),
                                   static_cast<float>(c.side)));
    for (const bool robust : {false, true}) {
        MarkerDetector detector(VelmoraTest::cameraMatrix(40, c.frame),
                                VelmoraTest::zeroDistortion());
        if (robust) detector.settings = MarkerDetector::robustSettings();
        ASSERT_NO_THROW(detector.processFrame(frame, 1)) << (robust ? "robust" : "classic");
        if (robust) continue;  // the robust outline bound is larger than these markers
        ASSERT_EQ(detector.getFindMarkers().size(), 1u);
        const Marker& marker = *detector.getFindMarkers()[0];
        EXPECT_EQ(marker.id, 89);
        for (const cv::Point& p : marker.points) {
            EXPECT_GE(p.x, 0);
            EXPECT_LT(p.x, c.frame.width);
            EXPECT_GE(p.y, 0);
            EXPECT_LT(p.y, c.frame.height);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MarkerDetectorSmallFrames,
                         testing::Values(SmallFrame{{40, 14}, {13, 1}, 12},
                                         SmallFrame{{14, 40}, {1, 13}, 12},
                                         SmallFrame{{40, 13}, {13, 1}, 11},
                                         SmallFrame{{16, 16}, {2, 2}, 12},
                                         SmallFrame{{30, 15}, {8, 1}, 13}));

struct UnsolvablePose {
    const char* name;
    double focal;
    std::vector<cv::Point> corners;
    int method;
};

void PrintTo(const UnsolvablePose& c, std::ostream* os) { *os << c.name; }

class MarkerDetectorPoses : public testing::TestWithParam<UnsolvablePose> {};

// A pose the solver fails on or gives as NaN or infinity is no pose: hasPose false, all zero.
TEST_P(MarkerDetectorPoses, AreNeverReportedNonFinite) {
    const UnsolvablePose& c = GetParam();
    const cv::Size size(640, 480);
    const cv::Mat cam = (cv::Mat_<double>(3, 3) << c.focal, 0, 320, 0, c.focal, 240, 0, 0, 1);
    MarkerDetector detector(cam, VelmoraTest::zeroDistortion());
    detector.settings.solvePnPMethod = c.method;
    auto marker = std::make_shared<Marker>();
    marker->id = 89;
    marker->points = c.corners;
    marker->transformation = cv::Matx44f::all(7.0f);
    MarkerDetector::MarkerList markers{marker};
    detector.estimatePosition(markers);
    if (marker->hasPose) {
        EXPECT_TRUE(cv::checkRange(cv::Mat(marker->transformation))) << marker->transformation;
        EXPECT_EQ(marker->transformation(3, 3), 1.0f);
    } else {
        EXPECT_EQ(cv::norm(cv::Mat(marker->transformation), cv::NORM_INF), 0.0)
            << marker->transformation;
    }
}

// An axis-aligned 14 x 23 quad centred on the principal point made the planar solver give NaN;
// a focal length of 1e299 overflows every solver.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerDetectorPoses,
    testing::Values(UnsolvablePose{"planar 14 x 23 on the principal point",
                                   640,
                                   {{313, 229}, {327, 229}, {327, 252}, {313, 252}},
                                   cv::SOLVEPNP_IPPE},
                    UnsolvablePose{"iterative 14 x 23 on the principal point",
                                   640,
                                   {{313, 229}, {327, 229}, {327, 252}, {313, 252}},
                                   cv::SOLVEPNP_ITERATIVE},
                    UnsolvablePose{"focal 1e299 iterative",
                                   1e299,
                                   {{200, 150}, {330, 160}, {320, 290}, {190, 280}},
                                   cv::SOLVEPNP_ITERATIVE},
                    UnsolvablePose{"focal 1e299 planar",
                                   1e299,
                                   {{200, 150}, {330, 160}, {320, 290}, {190, 280}},
                                   cv::SOLVEPNP_IPPE},
                    UnsolvablePose{"focal 1e299 sqpnp",
                                   1e299,
                                   {{200, 150}, {330, 160}, {320, 290}, {190, 280}},
                                   cv::SOLVEPNP_SQPNP},
                    UnsolvablePose{"all corners on one point",
                                   640,
                                   {{320, 240}, {320, 240}, {320, 240}, {320, 240}},
                                   cv::SOLVEPNP_IPPE}));

// With pixels per cell set, large grids get fewer of them, so the canonical image stays small;
// the marker must still read.
TEST(MarkerDetectorLimits, LargeGridsReadWithTheCanonicalImageBounded) {
    const cv::Size size(640, 480);
    for (const int grid : {32, 60}) {
        const MarkerDesign design = VelmoraTest::randomDesign(grid, 7);
        cv::Mat frame = VelmoraTest::plainBackground(size, 255);
        VelmoraTest::drawDesignAt(frame, design, VelmoraTest::squareCorners({90, 10}, 440));
        MarkerDetector detector(VelmoraTest::cameraMatrix(640, size), VelmoraTest::zeroDistortion(),
                                std::vector<MarkerDesign>{design});
        detector.settings.canonicalCellPixels = 32;
        detector.processFrame(frame, 1);
        ASSERT_EQ(detector.getFindMarkers().size(), 1u) << grid;
        EXPECT_EQ(detector.getFindMarkers()[0]->id, Marker::mat2id(VelmoraTest::bitGrid(design)));
    }
}

}  // namespace
