#pragma once
// The still-image screen: analyses one picture once, before its first frame, and shows it with the
// virtual objects on its markers (object mode) or with the AR camera moved so that the first
// design's object is seen on the first marker (camera mode). Sits on the preview quad.
#include <memory>
#include <optional>
#include <vector>

#include "calibration/CameraModel.h"
#include "detection/MarkerDetector.h"
#include "platform/Camera.h"
#include "platform/Component.h"
#include "platform/Texture2D.h"
#include "presentation/MarkerSettings.h"

namespace VelmoraSample {

class Texture2DVelmoraSample : public Velmora::ComponentOf<Texture2DVelmoraSample> {
public:
    // The picture to analyse (rows bottom-up, like every texture).
    std::shared_ptr<Velmora::Texture2D> imgTexture;
    // Draws the virtual objects over the preview.
    Velmora::Camera* ARCamera = nullptr;
    // The designs to look for and their object pools, in matching order.
    std::vector<OpenCVVelmora::MarkerSettings*> markerSettings;
    // false: objects move onto the markers; true: the AR camera moves.
    bool shouldMoveARCamera = false;
    // The orthographic camera that films the preview quad.
    Velmora::Camera* mainCamera = nullptr;
    // How the detector looks for markers; the default is the classic pipeline, the robust preset
    // (MarkerDetector::robustSettings) finds markers in dim or uneven light.
    OpenCVVelmora::MarkerDetector::Settings detectorSettings;
    // The camera's calibration (velmora-calibrate); absent: the f = max(w, h) model.
    std::optional<VelmoraCalibration::CameraModel> calibration;
    // Metres per marker side: translations and objects in metres. Default 1: marker sides.
    float markerLength = 1.0f;

    void Start() override;
    void OnBackButton();
};

}  // namespace VelmoraSample
