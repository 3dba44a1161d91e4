/*
 * Derives a 3 x 3 camera matrix from the picture size alone, after refusing a size without area.
 */
#include "detection/PinholeModel.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace OpenCVVelmora {

cv::Matx33d defaultCameraMatrix(cv::Size imageSize) {
    if (imageSize.width <= 0 || imageSize.height <= 0) {
        throw std::invalid_argument("camera model: image size " + std::to_string(imageSize.width) +
                                    " x " + std::to_string(imageSize.height) + " is not positive");
    }
    const float larger = static_cast<float>(std::max(imageSize.width, imageSize.height));
    // Whole sides up to 16777216 pass through float unchanged, so 641 x 480 gives f = 641.
    const double f = static_cast<double>(static_cast<int>(larger));
    // Floating-point halving keeps an odd side's half pixel: 641 gives 320.5.
    const double cx = static_cast<double>(static_cast<float>(imageSize.width) * 0.5f);
    const double cy = static_cast<double>(static_cast<float>(imageSize.height) * 0.5f);
    return {f, 0.0, cx, 0.0, f, cy, 0.0, 0.0, 1.0};
}

}  // namespace OpenCVVelmora
