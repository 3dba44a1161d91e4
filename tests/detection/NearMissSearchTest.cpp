// The near-miss search's choice of boxes and its narrow-window outlines.

#include <gtest/gtest.h>

#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detection/ContourTrace.h"
#include "detection/Marker.h"
#include "detection/NearMissSearch.h"

using OpenCVVelmora::Marker;
using OpenCVVelmora::MarkerDetector;
using OpenCVVelmora::NearMissOutlines;

namespace {

std::shared_ptr<Marker> markerAt(cv::Rect r) {
    auto m = std::make_shared<Marker>();
    m->points = {r.tl(), cv::Point(r.x + r.width, r.y), r.br(), cv::Point(r.x, r.y + r.height)};
    return m;
}

}  // namespace

TEST(NearMissSearchTest, HoleOutlinesAreTheLightRegionsInside) {
    // A dark square ring: its outer border and the border of the light hole it encloses.
    cv::Mat binary = cv::Mat::zeros(40, 40, CV_8UC1);
    cv::rectangle(binary, cv::Rect(5, 5, 30, 30), cv::Scalar(255), cv::FILLED);
    cv::rectangle(binary, cv::Rect(12, 12, 16, 16), cv::Scalar(0), cv::FILLED);
    OpenCVVelmora::ContourTracer tracer;
    OpenCVVelmora::ContourTracer::Contours contours;
    tracer.trace(binary, contours, 0);
    ASSERT_EQ(contours.size(), 2u);
    int holes = 0;
    for (const auto& c : contours) {
        const bool hole = OpenCVVelmora::isHoleOutline(c);
        holes += hole;
        EXPECT_EQ(hole, cv::boundingRect(c).width < 30) << cv::boundingRect(c);
    }
    EXPECT_EQ(holes, 1);
}

TEST(NearMissSearchTest, BoxesLeaveOutWhatAMarkerFoundCovers) {
    const cv::Size image(200, 100);  // searched at half size
    const int scale = 2;
    MarkerDetector::MarkerList found = {markerAt(cv::Rect(20, 20, 40, 40))};  // full size
    std::vector<cv::Rect> foundBoxes;
    std::vector<cv::Rect> boxes;
    NearMissOutlines outlines;
    outlines.unfitted = {cv::Rect(15, 15, 10, 10),    // centre (40, 40) full size: on the marker
                         cv::Rect(100, 40, 20, 20),   // grown by the margin
                         cv::Rect(190, 90, 10, 10)};  // grown, within the image
    OpenCVVelmora::nearMissBoxes(outlines, 3, 1, image, scale, found, foundBoxes, boxes);
    EXPECT_EQ(boxes, (std::vector<cv::Rect>{cv::Rect(97, 37, 26, 26), cv::Rect(187, 87, 13, 13)}));
}

TEST(NearMissSearchTest, HolesReachWithinTheirSmallestOutline) {
    const cv::Size image(300, 200);
    MarkerDetector::MarkerList found = {markerAt(cv::Rect(200, 100, 50, 50))};
    std::vector<cv::Rect> foundBoxes;
    std::vector<cv::Rect> boxes;
    NearMissOutlines outlines;
    outlines.outers = {cv::Rect(0, 0, 300, 200), cv::Rect(40, 30, 60, 50)};
    outlines.holes = {
        cv::Rect(50, 40, 10, 6),    // reaches 10 and 6 px, cut to the smaller outline
        cv::Rect(56, 44, 10, 6),    // one marker's two cells: merged with the first
        cv::Rect(150, 20, 20, 10),  // within the large outline only
        cv::Rect(210, 110, 10, 10)  // on the marker found
    };
    OpenCVVelmora::nearMissBoxes(outlines, 3, 1, image, 1, found, foundBoxes, boxes);
    EXPECT_EQ(boxes, (std::vector<cv::Rect>{cv::Rect(40, 34, 36, 22), cv::Rect(130, 10, 60, 30)}));
    // A hole that no long outline holds is left alone.
    outlines.outers.clear();
    OpenCVVelmora::nearMissBoxes(outlines, 3, 1, image, 1, found, foundBoxes, boxes);
    EXPECT_TRUE(boxes.empty());
}
