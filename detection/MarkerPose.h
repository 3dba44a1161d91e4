#pragma once

#include <opencv2/core.hpp>

#include "detection/Marker.h"

namespace OpenCVVelmora {

/// A marker's pose in OpenCV's vector form: what cv::solvePnP returns for the marker's corners
/// in design order, with the marker frame of `Marker::transformation` (centre origin, x along the
/// design's top edge, y down its left edge, z into the marker). A point p of that frame is at
/// R(rvec) * p + tvec in OpenCV's camera frame.
struct PoseVectors {
    cv::Vec3d rvec;  ///< Rodrigues rotation vector, radians
    cv::Vec3d tvec;  ///< marker centre in the camera frame, in units of the side length given
};

/// The pose of `marker` (which must have one: `hasPose`) with translations in the unit of
/// `markerLength`, the printed side (outer edge of the black ring); 1 keeps marker sides.
/// Throws std::invalid_argument for a marker without a pose or a length that is not positive.
PoseVectors poseVectors(const Marker& marker, double markerLength = 1.0);

/// `marker.transformation` with its translation column in the unit of `markerLength`. Throws
/// std::invalid_argument for a length that is not positive and finite.
cv::Matx44f scaledTransformation(const Marker& marker, double markerLength);

}  // namespace OpenCVVelmora
