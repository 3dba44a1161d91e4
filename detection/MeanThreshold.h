#pragma once

#include <opencv2/core.hpp>

namespace OpenCVVelmora {

/// The adaptive passes' threshold, bit for bit what
///     cv::blur(grey, mean, {blockSize, blockSize}, {-1, -1}, BORDER_REPLICATE | BORDER_ISOLATED);
///     cv::subtract(mean, grey, mean);
///     cv::threshold(mean, out, offset - 1, 255, THRESH_BINARY);
/// gives (255 where the rounded window mean is at least `offset` grey levels above the pixel),
/// in one pass and about a third of the time: sums of columns, then of rows, compared in
/// integers. `grey` is a non-empty `CV_8UC1` image, `blockSize` odd and at least 3, `offset` in
/// 1..255; `out` is reallocated only when its size or type differ. Windows over 91 px (where
/// the float rounding of the mean may differ from exact) take the three calls above. Rows are
/// shared among OpenCV's threads.
void meanThresholdInverted(const cv::Mat& grey, int blockSize, int offset, cv::Mat& out);

}  // namespace OpenCVVelmora
