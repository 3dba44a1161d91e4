/*
 * Builds the still-image screen: the common AR parts, the sample behaviour on the preview quad and
 * a Back button. The sample gets its picture and connections before the button is wired to it.
 */
#include <stdexcept>

#include "platform/SceneObject.h"
#include "presentation/scenes/SceneParts.h"
#include "presentation/scenes/Scenes.h"
#include "presentation/screens/Texture2DVelmoraSample.h"

namespace VelmoraSample {

void BuildStillImageScene(Velmora::Scene& scene, const SceneContent& content) {
    // Checked first, so a missing picture fails before the scene gets any object.
    if (!content.picture) throw std::invalid_argument("the still-image screen needs a picture");
    ARSceneParts parts = CreateARSceneParts(scene, content);

    auto& sample = parts.previewQuad->AddComponent<Texture2DVelmoraSample>();
    sample.imgTexture = content.picture;
    ConnectARSample(sample, parts, content);
    sample.shouldMoveARCamera = content.shouldMoveARCamera;

    auto* s = &sample;
    CreateButtonPanel(scene, Velmora::UiAnchor::Bottom, {{"Back", [s] { s->OnBackButton(); }}});
}

}  // namespace VelmoraSample
