/*
 * Builds the menu screen: one object carries the behaviour, and a centred panel carries five
 * buttons that each call one of its handlers. The panel never touches the engine itself.
 */
#include "platform/SceneObject.h"
#include "presentation/scenes/SceneParts.h"
#include "presentation/scenes/Scenes.h"
#include "presentation/screens/VelmoraSample.h"

namespace VelmoraSample {

void BuildMenuScene(Velmora::Scene& scene) {
    CreateMainCamera(scene);
    auto& menu = scene.CreateObject("Menu").AddComponent<VelmoraSample>();
    // The lambdas run long after this function returns, so they copy a pointer; capturing `menu`
    // by value would copy the component.
    auto* m = &menu;
    auto& panel = CreateButtonPanel(scene, Velmora::UiAnchor::Center,
                                    {{"Still Image", [m] { m->OnTexture2DVelmoraSample(); }},
                                     {"Live Camera", [m] { m->OnWebCamVelmoraSample(); }},
                                     {"Gyro Sensor", [m] { m->OnGyroSensorVelmoraSample(); }},
                                     {"Show AR Marker", [m] { m->OnShowARMarkerButton(); }},
                                     {"Licenses", [m] { m->OnShowLicenseButton(); }}});
    panel.title = "Velmora AR";
}

}  // namespace VelmoraSample
