#pragma once
// Pieces every AR scene (and the marker display) is built from.
#include <vector>

#include "detection/MarkerDesign.h"
#include "platform/Camera.h"
#include "platform/Scene.h"
#include "platform/Ui.h"
#include "presentation/MarkerSettings.h"
#include "presentation/scenes/SceneContent.h"

namespace VelmoraSample {

struct ARSceneParts {
    Velmora::Camera* mainCamera = nullptr;  // orthographic, films the preview quad
    Velmora::Camera* arCamera = nullptr;    // perspective, draws the objects over the preview
    Velmora::SceneObject* previewQuad = nullptr;
    std::vector<OpenCVVelmora::MarkerSettings*> markerSettings;
};

// The orthographic main camera, 10 units in front of the origin, looking along +z at it.
Velmora::Camera& CreateMainCamera(Velmora::Scene& scene);
// The perspective AR camera at the origin, drawn after the main camera over its picture.
Velmora::Camera& CreateARCamera(Velmora::Scene& scene);
// The 1 x 1 preview quad at the origin, with an unlit textured material (no texture yet).
Velmora::SceneObject& CreatePreviewQuad(Velmora::Scene& scene);
// One MarkerSettings per design with a distinct template object each. Entry `multiIndex` gets a
// pool of `multiCount` objects, `keepVisibleIndex` (if >= 0) is a keep-visible entry.
std::vector<OpenCVVelmora::MarkerSettings*> CreateMarkerSettings(
    Velmora::Scene& scene, const std::vector<OpenCVVelmora::MarkerDesign>& designs,
    int keepVisibleIndex = -1);

// Cameras, quad and a marker settings entry per design of `content`, after logging the designs'
// warnings.
ARSceneParts CreateARSceneParts(Velmora::Scene& scene, const SceneContent& content,
                                int keepVisibleIndex = -1);

// Hands an AR screen behaviour (the still-image or a live-camera sample) what every AR screen
// takes from its scene: the cameras, the marker settings, the detector, calibration and unit.
template <class Sample>
void ConnectARSample(Sample& sample, const ARSceneParts& parts, const SceneContent& content) {
    sample.ARCamera = parts.arCamera;
    sample.mainCamera = parts.mainCamera;
    sample.markerSettings = parts.markerSettings;
    sample.detectorSettings = content.detectorSettings;
    sample.calibration = content.calibration;
    sample.markerLength = content.markerLength;
}

// A panel of buttons on its own object.
Velmora::ButtonPanel& CreateButtonPanel(Velmora::Scene& scene, Velmora::UiAnchor anchor,
                                        std::vector<Velmora::Button> buttons);

}  // namespace VelmoraSample
