#pragma once

// Outlines that may hold markers touching others at their corners (chessboard-style boards, a
// marker whose corner meets some dark speck), which the detector searches again with the regions
// parted; internal, not installed.

#include <array>
#include <opencv2/core.hpp>
#include <vector>

namespace OpenCVVelmora {

/// Whether the point `p` of the thresholded image `binary` (`CV_8UC1`, dark = non-zero) is a
/// corner junction: two dark wedges opposite each other and two light ones between them, whose
/// four edges run on straight, as two lines crossing at `p`, for at least 11 px each (a square's
/// side), the wedges at least 50 degrees wide. Where two squares meet at a corner it holds; where
/// a band narrows, bends or crosses another, or where a thin line passes, it does not: a band's
/// edges run parallel, and lines give more than two dark arcs. False within 15 px of the border.
bool isCornerJunction(const cv::Mat& binary, cv::Point p);

/// Whether the closed outline `outline`, traced on `binary`, passes a corner junction. Its
/// points are in `binary`'s pixels times `scale` (a power of two), every `scale`-th one a
/// traced point (as in a contour enlarged from a reduced search); `traced` holds those when
/// `scale` is over 1 (a buffer reused from call to call). Only the points where the outline
/// turns sharply are tested.
bool passesCornerJunction(const cv::Mat& binary, const std::vector<cv::Point>& outline, int scale,
                          std::vector<cv::Point>& traced);

/// Whether the pentagon `polygon` (an outline's, as cv::approxPolyDP or fewVertexPolygon fit it)
/// is a convex quadrilateral and one more corner: the outline of a marker with something dark
/// joined at one corner, or a spur.
bool isQuadrilateralAndOneMore(const std::array<cv::Point, 5>& polygon);

}  // namespace OpenCVVelmora
