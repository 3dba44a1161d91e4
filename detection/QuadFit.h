#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace OpenCVVelmora {

/// The polygon fit of the candidate search when only a quadrilateral matters: true, with its
/// vertices in `quad`, exactly when
///     cv::approxPolyDP(contour, polygon, epsilon, true)
/// gives four vertices, and then the same four in the same order (the same splitting, the same
/// arithmetic and the same clean-up of nearly straight vertices). It stops as soon as the
/// polygon is sure to have more than four vertices. `contour` holds image coordinates (below
/// 2^24 in magnitude, where float and integer differences agree); `epsilon` >= 0; `scratch`
/// is a buffer kept from call to call (it grows with the longest contour), so that a
/// steady stream of contours allocates nothing. False, leaving `quad` unspecified, for any
/// other polygon.
bool fourVertexPolygon(const std::vector<cv::Point>& contour, double epsilon,
                       std::array<cv::Point, 4>& quad, std::vector<std::int16_t>& scratch);

}  // namespace OpenCVVelmora
