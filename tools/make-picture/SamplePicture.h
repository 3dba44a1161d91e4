#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/MarkerDesign.h"

namespace VelmoraTools {

struct SamplePictureSettings {
    cv::Size size{1280, 720};   // picture size in pixels
    std::uint32_t seed = 7;     // wood grain, light and sensor noise
    int repeatFirstDesign = 2;  // how many times the first design is shown
};

// A photo-like picture of printed markers lying on a wooden table, seen at an angle: every
// design once (the first `repeatFirstDesign` times), each turned differently, with uneven light,
// slight blur and sensor noise. Deterministic for the same settings and designs. Returns
// CV_8UC3 in OpenCV's BGR order, ready for imwrite. Throws std::invalid_argument when there are
// no designs, too many to lay out (at most 8 markers) or the size is below 320 x 240.
cv::Mat renderSamplePicture(const std::vector<OpenCVVelmora::MarkerDesign>& designs,
                            const SamplePictureSettings& settings);

}  // namespace VelmoraTools
