#pragma once
// Pixel hand-over shared by the capture backends.
#include <span>

#include <opencv2/core.hpp>

#include "platform/Texture2D.h"

namespace Velmora {

// Copies `picture` (CV_8UC4, bytes r, g, b, a, row 0 at the top; may be empty) into `out`, row
// by row. Throws std::invalid_argument naming both sizes when `out` does not hold exactly
// picture.cols * picture.rows pixels.
void CopyRgbaPixels(const cv::Mat& picture, std::span<Color32> out);

// Converts a frame as OpenCV's video input gives it (8-bit BGR, BGRA or grey) into `rgba`
// (CV_8UC4, r, g, b, a). Throws std::invalid_argument for any other type.
void ToRgba(const cv::Mat& frame, cv::Mat& rgba);

}  // namespace Velmora
