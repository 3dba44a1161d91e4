#pragma once

#include <opencv2/core.hpp>

namespace OpenCVVelmora {

/// The camera matrix assumed for an uncalibrated camera filming w x h pictures, in pixels:
/// [[f, 0, cx], [0, f, cy], [0, 0, 1]] with f = max(w, h) (the larger side as a float,
/// truncated) and the principal point (cx, cy) = (w / 2, h / 2) computed in single precision;
/// the lens is taken to have no distortion. The application, the tools and the synthetic camera
/// all use it, so that poses agree between them.
/// Throws std::invalid_argument for a non-positive size.
cv::Matx33d defaultCameraMatrix(cv::Size imageSize);

}  // namespace OpenCVVelmora
