/*
 * Turns a marker's transformation, whose translation counts marker sides, into a pose in the
 * caller's unit, as vectors or as a matrix. Both forms check the length first and multiply only
 * the translation column, since a rotation has no unit.
 */
#include "detection/MarkerPose.h"

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <stdexcept>
#include <string>

namespace OpenCVVelmora {

namespace {

void checkLength(double markerLength) {
    // The finite test also turns away NaN and infinity, which would otherwise spread into the
    // translation.
    if (!(std::isfinite(markerLength) && markerLength > 0)) {
        throw std::invalid_argument("marker length " + std::to_string(markerLength) +
                                    " is not a positive number");
    }
}

}  // namespace

PoseVectors poseVectors(const Marker& marker, double markerLength) {
    checkLength(markerLength);
    if (!marker.hasPose) throw std::invalid_argument("poseVectors: the marker has no pose");
    PoseVectors pose;
    cv::Matx33d rotation;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) rotation(r, c) = marker.transformation(r, c);
        pose.tvec[r] = marker.transformation(r, 3) * markerLength;
    }
    cv::Rodrigues(rotation, pose.rvec);
    return pose;
}

cv::Matx44f scaledTransformation(const Marker& marker, double markerLength) {
    checkLength(markerLength);
    cv::Matx44f scaled = marker.transformation;
    for (int r = 0; r < 3; ++r) {
        // A translation of 4 sides with length 0.05 becomes 0.2.
        scaled(r, 3) = static_cast<float>(marker.transformation(r, 3) * markerLength);
    }
    return scaled;
}

}  // namespace OpenCVVelmora
