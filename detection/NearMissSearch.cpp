#include "detection/NearMissSearch.h"

#include <opencv2/imgproc.hpp>

#include "detection/MeanThreshold.h"

namespace OpenCVVelmora {

void nearMissBoxes(const std::vector<cv::Rect>& outlines, int margin, cv::Size image, int scale,
                   const MarkerDetector::MarkerList& found, std::vector<cv::Rect>& foundBoxes,
                   std::vector<cv::Rect>& boxes) {
    boxes.clear();
    foundBoxes.clear();
    for (const auto& marker : found) foundBoxes.push_back(cv::boundingRect(marker->points));
    const cv::Rect frame(cv::Point(), image);
    for (const cv::Rect& outline : outlines) {
        const cv::Point2f centre(
            (static_cast<float>(outline.x) + 0.5f * static_cast<float>(outline.width)) *
                static_cast<float>(scale),
            (static_cast<float>(outline.y) + 0.5f * static_cast<float>(outline.height)) *
                static_cast<float>(scale));
        bool known = false;
        for (size_t k = 0; k < found.size() && !known; ++k) {
            known = foundBoxes[k].contains(cv::Point(centre)) &&
                    cv::pointPolygonTest(found[k]->points, centre, false) >= 0;
        }
        if (known) continue;
        const cv::Rect box = cv::Rect(outline.x - margin, outline.y - margin,
                                      outline.width + 2 * margin, outline.height + 2 * margin) &
                             frame;
        if (!box.empty()) boxes.push_back(box);
    }
}

void traceNarrowWindow(const cv::Mat& grey, const std::vector<cv::Rect>& boxes, int blockSize,
                       int offset, long long minPoints, ContourTracer& tracer,
                       ContourTracer::Contours& contours, NearMissScratch& scratch) {
    size_t kept = 0;
    for (const cv::Rect& box : boxes) {
        meanThresholdInverted(grey(box), blockSize, offset, scratch.threshold);
        tracer.trace(scratch.threshold, scratch.traced, minPoints, box.tl());
        for (const auto& contour : scratch.traced) {
            if (kept == contours.size()) contours.emplace_back();
            contours[kept++].assign(contour.begin(), contour.end());
        }
    }
    contours.resize(kept);
}

}  // namespace OpenCVVelmora
