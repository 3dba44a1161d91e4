#pragma once

#include <opencv2/core.hpp>

namespace OpenCVVelmora {

/// The detector's first two steps in one pass over the frame, bit for bit:
/// cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY) (channel 0 weighted as blue), then
/// cv::threshold(grey, inverted, 127, 255, cv::THRESH_BINARY_INV) (grey values up to 127 become
/// 255, brighter ones 0). `bgra` is `CV_8UC4`; `grey` and `inverted` are reallocated only when
/// their size or type differ. Rows are shared among OpenCV's threads.
void greyAndInvertedThreshold(const cv::Mat& bgra, cv::Mat& grey, cv::Mat& inverted);

/// The same for the rows `rows` alone, on the calling thread, into `grey` and `inverted`, which
/// must already have the frame's size and type `CV_8UC1`; so that a caller can share the rows
/// among threads of its own.
void greyAndInvertedThresholdRows(const cv::Mat& bgra, cv::Mat& grey, cv::Mat& inverted,
                                  cv::Range rows);

/// The grey image alone (the first step) for the rows `rows`, on the calling thread, into
/// `grey`, which must already have the frame's size and type `CV_8UC1`.
void greyRows(const cv::Mat& bgra, cv::Mat& grey, cv::Range rows);

}  // namespace OpenCVVelmora
