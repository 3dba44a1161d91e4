#pragma once
// What the launcher hands to the scene builders: the marker designs of the AR scenes, the still
// picture, the camera request and the licence texts. The scenes' own objects are built in code.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calibration/CameraModel.h"
#include "detection/MarkerDesign.h"
#include "detection/MarkerDetector.h"
#include "detection/MarkerSmoother.h"
#include "detection/MarkerTracker.h"
#include "platform/Texture2D.h"

namespace VelmoraSample {

struct LicenseText {
    std::string title;
    std::string text;
};

struct SceneContent {
    // One MarkerSettings per design in every AR scene, each with a distinct virtual object, in
    // this order; the marker display shows the same designs. Must not be empty.
    std::vector<OpenCVVelmora::MarkerDesign> designs;
    // The still-image screen's picture. Required for that screen.
    std::shared_ptr<Velmora::Texture2D> picture;
    // How the AR screens' detectors look for markers.
    OpenCVVelmora::MarkerDetector::Settings detectorSettings;
    // The AR screens' camera calibration; absent: the f = max(w, h) model.
    std::optional<VelmoraCalibration::CameraModel> calibration;
    // Metres per marker side on the AR screens (objects, translations and the AR camera's clip
    // planes scale with it; the picture does not change). Default 1: marker sides.
    float markerLength = 1.0f;
    // The live screens steady the markers' poses over time; absent: each frame's poses.
    std::optional<OpenCVVelmora::MarkerSmoother::Settings> smoothing;
    // The live screens hold markers the detector misses for a frame (MarkerTracker, with these
    // settings); absent: each frame's detections only.
    std::optional<OpenCVVelmora::MarkerTracker::Settings> tracking;
    // Camera mode (the AR camera moves) for the still-image and live-camera screens.
    bool shouldMoveARCamera = false;

    // The live screens' camera request.
    std::optional<std::string> requestDeviceName;
    int requestWidth = 640;
    int requestHeight = 480;
    bool requestIsFrontFacing = false;
    // What the user can do when no camera is found (the live screens show it after "No camera
    // found: "); empty: the screens' own advice.
    std::string noCameraAdvice;

    // Problems of the designs (shared ids, turned copies, symmetric designs), one warning line
    // each, logged whenever an AR screen's designs are configured.
    std::vector<std::string> designWarnings;

    // The licence screen's texts, in order.
    std::vector<LicenseText> licenses;
};

}  // namespace VelmoraSample
