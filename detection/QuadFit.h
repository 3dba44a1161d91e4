#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace OpenCVVelmora {

/// Most vertices `fewVertexPolygon` looks for.
constexpr int kMostFewVertices = 5;
using FewVertices = std::array<cv::Point, kMostFewVertices>;

/// The polygon fit of the candidate search when only polygons of four to `most` vertices matter
/// (`most` 4 or 5): exactly when
///     cv::approxPolyDP(contour, polygon, epsilon, true)
/// gives four to `most` vertices, their number, with the same vertices in the same order in
/// `polygon`'s first entries; otherwise 0, as soon as the polygon is sure to have more (and
/// for `most` outside 4..5). What `fourVertexPolygon` says of `contour`, `epsilon` and
/// `scratch` holds here too.
int fewVertexPolygon(const std::vector<cv::Point>& contour, double epsilon, int most,
                     FewVertices& polygon, std::vector<std::int16_t>& scratch);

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
