#include "PythonDetector.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include <opencv2/calib3d.hpp>

namespace VelmoraPython {

namespace {

using OpenCVVelmora::MarkerDetector;

std::string sizeText(cv::Size size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

double checkedLength(double markerLength) {
    if (!std::isfinite(markerLength) || markerLength <= 0)
        throw std::invalid_argument("marker_length " + std::to_string(markerLength) +
                                    " is not a positive length");
    return markerLength;
}

}  // namespace

PythonDetector::PythonDetector(std::optional<std::vector<OpenCVVelmora::MarkerDesign>> designs,
                               std::optional<VelmoraCalibration::CameraModel> camera,
                               MarkerDetector::Settings settings, double markerLength)
    : designs_(std::move(designs)),
      camera_(std::move(camera)),
      markerLength_(checkedLength(markerLength)),
      settings_(std::move(settings)) {
    MarkerDetector::checkSettings(settings_);
    // Built now, with a stand-in model when there is no camera, so that the designs and the
    // camera model are checked by the constructor rather than at the first frame.
    const VelmoraCalibration::CameraModel model =
        camera_ ? *camera_ : VelmoraCalibration::defaultCameraModel({640, 480});
    detector_ = std::make_unique<MarkerDetector>(model.camMatrix, model.distCoeffs, designs_);
}

MarkerDetector& PythonDetector::forSize(cv::Size size) {
    if (!camera_ && detectorSize_ != size) {
        const VelmoraCalibration::CameraModel model = VelmoraCalibration::defaultCameraModel(size);
        detector_ = std::make_unique<MarkerDetector>(model.camMatrix, model.distCoeffs, designs_);
        detectorSize_ = size;
    }
    detector_->settings = settings_;
    return *detector_;
}

std::vector<DetectedMarker> PythonDetector::detect(const cv::Mat& rgba) {
    std::lock_guard lock(mutex_);
    const cv::Size size = rgba.size();
    if (camera_ && camera_->imageSize && *camera_->imageSize != size)
        throw std::invalid_argument("frame size " + sizeText(size) +
                                    " differs from the calibrated " +
                                    sizeText(*camera_->imageSize));
    MarkerDetector& detector = forSize(size);
    detector.processFrame(rgba, 1.0f);
    std::vector<DetectedMarker> found;
    found.reserve(detector.getFindMarkers().size());
    for (const auto& marker : detector.getFindMarkers()) found.push_back(copyOut(*marker));
    return found;
}

DetectedMarker PythonDetector::copyOut(const OpenCVVelmora::Marker& marker) const {
    DetectedMarker out;
    out.id = marker.id;
    out.design = marker.design;
    out.hasPose = marker.hasPose;
    out.corners = marker.points;
    out.subPixelCorners = marker.subPixelPoints;
    out.transformation = marker.transformation;
    if (!marker.hasPose) return out;
    for (int k = 0; k < 3; ++k) {
        out.transformation(k, 3) = static_cast<float>(marker.transformation(k, 3) * markerLength_);
        out.tvec[k] = marker.transformation(k, 3) * markerLength_;
    }
    cv::Matx33d rotation;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rotation(r, c) = marker.transformation(r, c);
    cv::Rodrigues(rotation, out.rvec);
    return out;
}

MarkerDetector::Settings PythonDetector::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void PythonDetector::setSettings(const MarkerDetector::Settings& settings) {
    MarkerDetector::checkSettings(settings);
    std::lock_guard lock(mutex_);
    settings_ = settings;
}

}  // namespace VelmoraPython
