#include "detection/ContourTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "MarkerScene.h"

using OpenCVVelmora::ContourTracer;

namespace {

using Contours = ContourTracer::Contours;

// What the detector traced before: cv::findContours' whole list, the short contours dropped.
Contours openCvContours(const cv::Mat& binary, long long minPoints, cv::Point offset) {
    Contours all;
    cv::findContours(binary, all, cv::RETR_LIST, cv::CHAIN_APPROX_NONE, offset);
    Contours kept;
    for (auto& c : all)
        if (static_cast<long long>(c.size()) > minPoints) kept.push_back(c);
    return kept;
}

void expectSame(ContourTracer& tracer, const cv::Mat& binary, long long minPoints, cv::Point offset,
                const std::string& what) {
    Contours ours;
    tracer.trace(binary, ours, minPoints, offset);
    const Contours expected = openCvContours(binary, minPoints, offset);
    ASSERT_EQ(ours.size(), expected.size()) << what;
    for (size_t i = 0; i < ours.size(); ++i)
        ASSERT_EQ(ours[i], expected[i]) << what << ", contour " << i;
    // In bands, as threads trace them: done here last band first, which no band may depend
    // on; bands of one row where the picture is small.
    for (const int bands : {2, 3, 8}) {
        tracer.prepare(binary, bands, minPoints, offset);
        for (int b = tracer.bandCount() - 1; b >= 0; --b) tracer.copyRows(b);
        for (int b = tracer.bandCount() - 1; b >= 0; --b) tracer.traceBand(b);
        tracer.gather(ours);
        ASSERT_EQ(ours.size(), expected.size()) << what << ", " << bands << " bands";
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_EQ(ours[i], expected[i]) << what << ", " << bands << " bands, contour " << i;
    }
}

// Point for point and in order against cv::findContours: random pictures of every density
// (lone pixels, one-pixel lines and holes, regions touching the border and each other at
// corners), sizes down to one pixel, with and without a length limit and an offset, one tracer
// used throughout as the detector uses it; then the adaptive and the fixed threshold of a
// cluttered scene.
TEST(ContourTraceTest, GivesCvFindContoursListPointForPoint) {
    ContourTracer tracer;
    std::mt19937 random(7);
    const cv::Mat closing = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    for (int i = 0; i < 2000; ++i) {
        const int width = 1 + static_cast<int>(random() % 70);
        const int height = 1 + static_cast<int>(random() % 50);
        cv::Mat binary(height, width, CV_8UC1);
        cv::randu(binary, 0, 256);
        cv::threshold(binary, binary, static_cast<double>(random() % 256), 255, cv::THRESH_BINARY);
        if (i % 3 == 0) cv::morphologyEx(binary, binary, cv::MORPH_CLOSE, closing);
        if (i % 5 == 0) binary.setTo(7, binary);  // any non-zero value is foreground
        const long long minPoints = i % 2 ? -1 : static_cast<long long>(random() % 20);
        const cv::Point offset = i % 4 ? cv::Point() : cv::Point(-3, 11);
        expectSame(tracer, binary, minPoints, offset,
                   "random " + std::to_string(i) + ", " + std::to_string(width) + " x " +
                       std::to_string(height));
    }
    cv::Mat grey;
    const cv::Mat adaptive = VelmoraTest::clutterAdaptiveThreshold(cv::Size(640, 480), 3, 7, &grey);
    expectSame(tracer, adaptive, 32, {}, "adaptive threshold of a cluttered scene");
    cv::Mat fixed;
    cv::threshold(grey, fixed, 127, 255, cv::THRESH_BINARY_INV);
    expectSame(tracer, fixed, 128, {}, "fixed threshold of a cluttered scene");
    expectSame(tracer, fixed(cv::Rect(100, 50, 333, 201)), 0, {100, 50}, "a view into it");
}

// The row scan looks at many columns at once and starts over after each border it follows:
// runs, one-pixel gaps and rings of every width, ending and starting at every column (so on
// both sides of every step of the scan, and at the image's edges), nested and side by side,
// in pictures wider than the random ones above.
TEST(ContourTraceTest, GivesCvFindContoursListOnShapesAtEveryColumn) {
    ContourTracer tracer;
    std::mt19937 random(11);
    for (int i = 0; i < 400; ++i) {
        const int width = 1 + static_cast<int>(random() % 260);
        const int height = 1 + static_cast<int>(random() % 40);
        cv::Mat binary(height, width, CV_8UC1, cv::Scalar(i % 7 == 0 ? 255 : 0));
        const int shapes = 1 + static_cast<int>(random() % 12);
        for (int k = 0; k < shapes; ++k) {
            const cv::Point a(static_cast<int>(random() % (width + 2)) - 1,
                              static_cast<int>(random() % (height + 2)) - 1);
            const cv::Point b =
                a + cv::Point(static_cast<int>(random() % 70), static_cast<int>(random() % 12));
            const cv::Scalar colour(k % 3 == 2 ? 0 : 255);
            switch (random() % 4) {
                case 0:
                    cv::rectangle(binary, a, b, colour, cv::FILLED);
                    break;
                case 1:
                    cv::rectangle(binary, a, b, colour, 1);
                    break;
                case 2:
                    cv::line(binary, a, b, colour, 1, cv::LINE_8);
                    break;
                default:
                    binary.at<uchar>(std::clamp(a.y, 0, height - 1),
                                     std::clamp(a.x, 0, width - 1)) ^= 255;
            }
        }
        expectSame(tracer, binary, i % 2 ? -1 : 3, {},
                   "shapes " + std::to_string(i) + ", " + std::to_string(width) + " x " +
                       std::to_string(height));
    }
}

TEST(ContourTraceTest, RefusesOtherImages) {
    ContourTracer tracer;
    Contours contours;
    EXPECT_THROW(tracer.trace(cv::Mat(), contours, 0), std::invalid_argument);
    EXPECT_THROW(tracer.trace(cv::Mat(4, 4, CV_32SC1, cv::Scalar(1)), contours, 0),
                 std::invalid_argument);
    EXPECT_THROW(tracer.trace(cv::Mat(4, 4, CV_8UC3, cv::Scalar(1)), contours, 0),
                 std::invalid_argument);
}

}  // namespace
