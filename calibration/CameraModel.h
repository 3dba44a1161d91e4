#pragma once

#include <optional>

#include <opencv2/core.hpp>

namespace VelmoraCalibration {

// Pinhole camera model handed to the detector: intrinsics in pixels, origin at the top-left pixel,
// x right, y down. Both matrices are owned by the value (deep copies, CV_64FC1).
struct CameraModel {
    cv::Mat camMatrix;   // 3 x 3: [[fx, s, cx], [0, fy, cy], [0, 0, 1]]
    cv::Mat distCoeffs;  // column vector of 4, 5, 8, 12 or 14 coefficients
    // The picture size the intrinsics were calibrated for, when the file states it.
    std::optional<cv::Size> imageSize;
};

// The model the application builds for an uncalibrated camera: the detection library's
// defaultCameraMatrix (f = max(w, h), principal point at the centre) and four zero distortion
// coefficients.
// Throws std::invalid_argument for a non-positive size.
CameraModel defaultCameraModel(cv::Size imageSize);

}  // namespace VelmoraCalibration
