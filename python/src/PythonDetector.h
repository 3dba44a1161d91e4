#pragma once

// The detector behind velmora.Detector: the C++ side only, no Python types, so that it runs
// with the GIL released.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "calibration/CameraModel.h"
#include "detection/MarkerDesign.h"
#include "detection/MarkerDetector.h"

namespace VelmoraPython {

// One marker of a detect call, copied out of the detector.
struct DetectedMarker {
    int id = -1;
    int design = -1;  // index into the detector's designs
    int correctedBits = 0;
    bool hasPose = false;
    std::vector<cv::Point> corners;            // design order, pixels
    std::vector<cv::Point2f> subPixelCorners;  // the same refined; empty if not refined
    // [R | t; 0 0 0 1], t in marker_length units; all zero without a pose.
    cv::Matx44f transformation = cv::Matx44f::zeros();
    cv::Vec3d rvec;  // Rodrigues vector of R, radians
    cv::Vec3d tvec;  // t, marker_length units
};

// A MarkerDetector with a camera model that is either given or, when absent, the default model
// for each frame's size (rebuilt when the size changes), and a marker side length that scales
// the translation. Calls on one detector from several threads are serialised; separate
// detectors run in parallel.
class PythonDetector {
public:
    // `camera` absent: the default model of each frame's size. `markerLength` must be finite
    // and positive. Throws std::invalid_argument (bad settings, camera model, length or design)
    // or std::out_of_range (short design data) from the detector's checks.
    PythonDetector(std::optional<std::vector<OpenCVVelmora::MarkerDesign>> designs,
                   std::optional<VelmoraCalibration::CameraModel> camera,
                   OpenCVVelmora::MarkerDetector::Settings settings, double markerLength);

    // Detects every marker in `rgba` (CV_8UC4, bytes r, g, b, a). Throws std::invalid_argument
    // when the frame's size differs from the calibrated one.
    std::vector<DetectedMarker> detect(const cv::Mat& rgba);

    OpenCVVelmora::MarkerDetector::Settings settings() const;
    // Checked here, so a bad value fails at once rather than at the next detect.
    void setSettings(const OpenCVVelmora::MarkerDetector::Settings& settings);

    const std::optional<VelmoraCalibration::CameraModel>& camera() const { return camera_; }
    double markerLength() const { return markerLength_; }

private:
    OpenCVVelmora::MarkerDetector& forSize(cv::Size size);
    DetectedMarker copyOut(const OpenCVVelmora::Marker& marker) const;

    const std::optional<std::vector<OpenCVVelmora::MarkerDesign>> designs_;
    const std::optional<VelmoraCalibration::CameraModel> camera_;
    const double markerLength_;
    mutable std::mutex mutex_;  // guards everything below
    OpenCVVelmora::MarkerDetector::Settings settings_;
    std::unique_ptr<OpenCVVelmora::MarkerDetector> detector_;
    std::optional<cv::Size> detectorSize_;  // the frame size of detector_'s default model
};

}  // namespace VelmoraPython
