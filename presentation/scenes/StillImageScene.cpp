#include <stdexcept>

#include "platform/SceneObject.h"
#include "presentation/scenes/SceneParts.h"
#include "presentation/scenes/Scenes.h"
#include "presentation/screens/Texture2DVelmoraSample.h"

namespace VelmoraSample {

void BuildStillImageScene(Velmora::Scene& scene, const SceneContent& content) {
    if (!content.picture) throw std::invalid_argument("the still-image screen needs a picture");
    ARSceneParts parts = CreateARSceneParts(scene, content);

    auto& sample = parts.previewQuad->AddComponent<Texture2DVelmoraSample>();
    sample.imgTexture = content.picture;
    sample.ARCamera = parts.arCamera;
    sample.mainCamera = parts.mainCamera;
    sample.markerSettings = parts.markerSettings;
    sample.shouldMoveARCamera = content.shouldMoveARCamera;
    sample.detectorSettings = content.detectorSettings;
    sample.calibration = content.calibration;
    sample.markerLength = content.markerLength;

    auto* s = &sample;
    CreateButtonPanel(scene, Velmora::UiAnchor::Bottom, {{"Back", [s] { s->OnBackButton(); }}});
}

}  // namespace VelmoraSample
