#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "MarkerScene.h"
#include "detection/MarkerDetector.h"

using OpenCVVelmora::MarkerDesign;
using OpenCVVelmora::MarkerDetector;

namespace {

// OpenCV's thread count for one scope.
class ThreadCount {
public:
    explicit ThreadCount(int n) : previous_(cv::getNumThreads()) { cv::setNumThreads(n); }
    ~ThreadCount() { cv::setNumThreads(previous_); }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;

private:
    int previous_;
};

// A cluttered frame with a 5 x 5 grid of tilted markers of six designs, one of them configured
// twice (so that one candidate yields two markers).
struct Scene {
    cv::Mat frame;
    cv::Mat camera;
    std::vector<MarkerDesign> designs;
};

Scene manyMarkers() {
    Scene scene;
    const cv::Size size(960, 720);
    scene.camera = VelmoraTest::cameraMatrix(960, size);
    scene.frame = VelmoraTest::clutterBackground(size, 77u);
    for (std::uint32_t d = 0; d < 6; ++d)
        scene.designs.push_back(VelmoraTest::randomDesign(5, 300 + d));
    std::vector<VelmoraTest::Pose> poses;
    for (int k = 0; k < 25; ++k) {
        const double u = (k % 5 - 2) * 2.0;
        const double v = (k / 5 - 2) * 1.5;
        poses.push_back(
            VelmoraTest::facingPose(12, 31.0 * k, (k % 3 - 1) * 20.0, (k % 4 - 1.5) * 12.0, u, v));
        // A sheet of paper under each marker keeps the clutter off its outline.
        VelmoraTest::drawPictureAt(scene.frame, cv::Mat(4, 4, CV_8UC1, cv::Scalar(255)),
                                   VelmoraTest::projectCorners(poses.back(), scene.camera, 0.7));
    }
    for (int k = 0; k < 25; ++k) {
        VelmoraTest::drawDesign(scene.frame, scene.designs[k % 6], poses[k], scene.camera);
    }
    scene.designs.push_back(scene.designs[2]);
    return scene;
}

// Everything a caller can read of a result, in order.
std::string describe(const MarkerDetector::MarkerList& markers) {
    std::string text;
    for (const auto& m : markers) {
        text += std::to_string(m->id) + "/" + std::to_string(m->design) + (m->hasPose ? "p" : "-");
        for (const cv::Point& p : m->points)
            text += " " + std::to_string(p.x) + "," + std::to_string(p.y);
        for (const cv::Point2f& p : m->subPixelPoints) {
            text += " " + std::to_string(p.x) + "," + std::to_string(p.y);
        }
        for (float e : m->transformation.val) text += " " + std::to_string(e);
        text += "\n";
    }
    return text;
}

// Per-candidate work runs on OpenCV's threads: any thread count gives the same markers, in the
// same order, with the same corners and poses, frame after frame.
TEST(MarkerDetectorThreadsTest, AnyThreadCountGivesTheSameResult) {
    const Scene scene = manyMarkers();
    const cv::Mat dist = VelmoraTest::zeroDistortion();
    for (const bool robust : {false, true}) {
        std::string reference;
        {
            const ThreadCount one(1);
            MarkerDetector detector(scene.camera, dist, scene.designs);
            if (robust) detector.settings = MarkerDetector::robustSettings();
            detector.processFrame(scene.frame, 1);
            reference = describe(detector.getFindMarkers());
            ASSERT_GE(detector.getFindMarkers().size(), 25u) << "robust " << robust;
            // The poses come with the identification, in its parallel loop: they are what the
            // pose stage gives for the markers' corners.
            MarkerDetector::MarkerList again;
            for (const auto& m : detector.getFindMarkers()) {
                again.push_back(std::make_shared<OpenCVVelmora::Marker>(*m));
                again.back()->transformation = cv::Matx44f::eye();
                again.back()->hasPose = false;
            }
            detector.estimatePosition(again);
            EXPECT_EQ(describe(again), reference) << "robust " << robust;
        }
        for (const int threads : {2, 3, 8}) {
            const ThreadCount many(threads);
            MarkerDetector detector(scene.camera, dist, scene.designs);
            if (robust) detector.settings = MarkerDetector::robustSettings();
            for (int frame = 0; frame < 3; ++frame) {
                detector.processFrame(scene.frame, 1);
                EXPECT_EQ(describe(detector.getFindMarkers()), reference)
                    << threads << " threads, frame " << frame << ", robust " << robust;
            }
        }
    }
}

}  // namespace
