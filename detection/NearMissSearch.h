#pragma once

// Near misses of the outline search: where a marker's light margin is thin, its black ring joins
// the dark shapes around it into one outline that is no quadrilateral. Within boxes around such
// outlines the detector thresholds again with a narrow window, which parts the ring from its
// neighbours across the margin. Internal to the detection library.

#include <opencv2/core.hpp>
#include <vector>

#include "detection/ContourTrace.h"
#include "detection/MarkerDetector.h"

namespace OpenCVVelmora {

/// A pass's outlines that may hide a joined marker, as boxes in the outline search's pixels.
struct NearMissOutlines {
    // Outlines in which the joined-outline recovery found four sides it follows but could not
    // fit their corners: a neighbour joined along a side bends it.
    std::vector<cv::Rect> unfitted;
    // Light holes of a dark region (a marker's light cells), no larger than a marker's interior
    // may be, and the long outer outlines that are no quadrilateral, around which they are
    // looked for.
    std::vector<cv::Rect> holes;
    std::vector<cv::Rect> outers;
    void clear() {
        unfitted.clear();
        holes.clear();
        outers.clear();
    }
};

/// Whether the closed outline `outline` (as the outline search traces it, y down) runs around a
/// light hole rather than a dark region: a positive signed area, from about 48 of its points.
bool isHoleOutline(const std::vector<cv::Point>& outline);

/// The boxes to search again, within `image` (the outline search's pixels), leaving out what lies
/// on a marker of `found` (its centre, `scale` times, in full-size pixels, inside one): each
/// unfitted outline's box grown by `margin` px; and around each hole that lies within a long
/// outer outline, the part of the smallest such outline's box within `reach` times the hole's
/// width and height of it (a marker of which it is a cell reaches about that far), those boxes
/// merged where their union costs no more than both. `foundBoxes` is scratch; `boxes` is
/// replaced.
void nearMissBoxes(const NearMissOutlines& outlines, int margin, float reach, cv::Size image,
                   int scale, const MarkerDetector::MarkerList& found,
                   std::vector<cv::Rect>& foundBoxes, std::vector<cv::Rect>& boxes);

/// Reused buffers of `traceNarrowWindow`, so that a steady stream of frames allocates nothing.
struct NearMissScratch {
    cv::Mat threshold;     // the boxes' narrow-window threshold, of the searched image's size
    ContourTracer tracer;  // its own, so that the boxes leave the outline search's alone
    ContourTracer::Contours traced;
};

/// The outlines of more than `minPoints` points of `grey` (`CV_8UC1`) thresholded within each of
/// `boxes` as the adaptive passes do (`blockSize`, `offset` as `meanThresholdInverted` takes
/// them), in `grey`'s pixels, box after box, into `contours` (replaced, its inner vectors
/// reused); the threshold outside a box is not looked at.
void traceNarrowWindow(const cv::Mat& grey, const std::vector<cv::Rect>& boxes, int blockSize,
                       int offset, long long minPoints, ContourTracer::Contours& contours,
                       NearMissScratch& scratch);

}  // namespace OpenCVVelmora
