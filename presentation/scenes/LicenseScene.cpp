/*
 * Builds the licence screen: a camera, one scrolling-free block of text joined from the content's
 * licences in order, and a Back button that calls the screen component.
 */
#include "platform/SceneObject.h"
#include "platform/Ui.h"
#include "presentation/scenes/SceneParts.h"
#include "presentation/scenes/Scenes.h"
#include "presentation/screens/ShowLicense.h"

namespace VelmoraSample {

void BuildLicenseScene(Velmora::Scene& scene, const SceneContent& content) {
    CreateMainCamera(scene);
    Velmora::SceneObject& object = scene.CreateObject("License");
    auto& behaviour = object.AddComponent<ShowLicense>();
    auto& panel = object.AddComponent<Velmora::TextPanel>();
    panel.title = "Licenses";
    // With no licences the panel keeps its title and an empty text.
    for (const auto& license : content.licenses) {
        panel.text += "==== " + license.title + " ====\n\n" + license.text + "\n\n";
    }
    auto* b = &behaviour;
    CreateButtonPanel(scene, Velmora::UiAnchor::Bottom, {{"Back", [b] { b->OnBackButton(); }}});
}

}  // namespace VelmoraSample
