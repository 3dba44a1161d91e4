/*
 * Pairs the detection library's default intrinsics with a 4 x 1 zero column of doubles, leaving
 * imageSize unset.
 */
#include "calibration/CameraModel.h"

#include "detection/PinholeModel.h"

namespace VelmoraCalibration {

CameraModel defaultCameraModel(cv::Size imageSize) {
    CameraModel model;
    model.camMatrix = cv::Mat(OpenCVVelmora::defaultCameraMatrix(imageSize));
    model.distCoeffs = cv::Mat::zeros(4, 1, CV_64FC1);
    return model;
}

}  // namespace VelmoraCalibration
