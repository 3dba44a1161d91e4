#pragma once

#include <opencv2/core.hpp>

namespace OpenCVVelmora {

/// cv::warpPerspective(src, dst, transform, size) with its defaults (bilinear interpolation,
/// constant border of 0) for a grey `CV_8UC1` image, bit for bit: the same inverse map, the
/// same fixed-point source coordinates (1/32 px) and weights, the same rounding. It skips the
/// general function's set-up (remap tables, blocks, thread dispatch), which dominates the
/// cost of the small images candidates are warped to. `transform` maps `src` to `dst`
/// coordinates; `dst` is reallocated only when its size or type differ.
void warpGrey(const cv::Mat& src, cv::Mat& dst, const cv::Matx33d& transform, cv::Size size);

}  // namespace OpenCVVelmora
