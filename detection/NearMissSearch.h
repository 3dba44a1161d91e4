#pragma once

// Near misses of the outline search: a marker whose dark neighbour joins its outline along a
// side, so that the joined-outline recovery finds four corners the outline follows but cannot
// fit them, is thresholded again within the outline's box with a narrow window, which parts the
// marker's ring from its neighbour where the light margin between them is thin. Internal to the
// detection library.

#include <opencv2/core.hpp>
#include <vector>

#include "detection/ContourTrace.h"
#include "detection/MarkerDetector.h"

namespace OpenCVVelmora {

/// Reused buffers of `traceNarrowWindow`, so that a steady stream of frames allocates nothing.
struct NearMissScratch {
    cv::Mat threshold;  // one box's narrow-window threshold
    ContourTracer::Contours traced;
};

/// The boxes of the outlines `outlines` (in the outline search's pixels) grown by `margin` px on
/// every side within `image`, leaving out those whose centre, `scale` times (in full-size
/// pixels), lies inside a marker of `found`: found already. `foundBoxes` is scratch; `boxes` is
/// replaced.
void nearMissBoxes(const std::vector<cv::Rect>& outlines, int margin, cv::Size image, int scale,
                   const MarkerDetector::MarkerList& found, std::vector<cv::Rect>& foundBoxes,
                   std::vector<cv::Rect>& boxes);

/// The outlines of more than `minPoints` points of `grey` (`CV_8UC1`) thresholded within each of
/// `boxes` as the adaptive passes do (`blockSize`, `offset` as `meanThresholdInverted` takes
/// them), in `grey`'s pixels, box after box, into `contours` (replaced, its inner vectors
/// reused); the threshold outside a box is not looked at.
void traceNarrowWindow(const cv::Mat& grey, const std::vector<cv::Rect>& boxes, int blockSize,
                       int offset, long long minPoints, ContourTracer& tracer,
                       ContourTracer::Contours& contours, NearMissScratch& scratch);

}  // namespace OpenCVVelmora
