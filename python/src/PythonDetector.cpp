/*
 * Wraps a MarkerDetector so that threads can share it and its camera model can follow the frame
 * size. detect takes the mutex, lets forSize rebuild or update the detector, runs it and copies
 * the markers out before unlocking. The designs, camera and marker length are constant after
 * construction, so only the settings and the detector itself need the lock.
 */
#include "PythonDetector.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "detection/MarkerPose.h"

namespace VelmoraPython {

namespace {

using OpenCVVelmora::MarkerDetector;

std::string sizeText(cv::Size size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

double checkedLength(double markerLength) {
    // NaN would pass the comparison with zero, so it is caught by isfinite.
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
    // detectorSize_ stays empty here, so without a camera the first frame rebuilds the detector
    // even at 640 x 480.
    detector_ = std::make_unique<MarkerDetector>(model.camMatrix, model.distCoeffs, designs_);
}

// The caller must hold mutex_. Without a fixed camera, frames of 640 x 480, 640 x 480 and 1280 x
// 720 cause a rebuild at the first and the third.
MarkerDetector& PythonDetector::forSize(cv::Size size) {
    if (!camera_ && detectorSize_ != size) {
        const VelmoraCalibration::CameraModel model = VelmoraCalibration::defaultCameraModel(size);
        detector_ = std::make_unique<MarkerDetector>(model.camMatrix, model.distCoeffs, designs_);
        // Set only after the build succeeded; if it throws, the next call tries again.
        detectorSize_ = size;
    }
    // Copied on every call, because setSettings changes only settings_ and a rebuilt detector has
    // not received them yet.
    detector_->settings = settings_;
    return *detector_;
}

std::vector<DetectedMarker> PythonDetector::detect(const cv::Mat& rgba) {
    std::lock_guard lock(mutex_);
    const cv::Size size = rgba.size();
    // A camera model without an image size accepts frames of any size.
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
    out.correctedBits = marker.correctedBits;
    out.transformation = OpenCVVelmora::scaledTransformation(marker, markerLength_);
    // Leaves rvec and tvec at zero; hasPose tells that they mean nothing.
    if (!marker.hasPose) return out;
    const OpenCVVelmora::PoseVectors pose = OpenCVVelmora::poseVectors(marker, markerLength_);
    out.rvec = pose.rvec;
    out.tvec = pose.tvec;
    return out;
}

MarkerDetector::Settings PythonDetector::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void PythonDetector::setSettings(const MarkerDetector::Settings& settings) {
    // Checked before locking, so a refused value neither waits for a running detect nor replaces
    // the current settings.
    MarkerDetector::checkSettings(settings);
    std::lock_guard lock(mutex_);
    settings_ = settings;
}

}  // namespace VelmoraPython
