/*
 * Registers a builder for each of the six screens under its screen name. The engine gets
 * callbacks, so no scene is built here; each callback passes the scene it is given to the matching
 * builder, five of them together with the shared content.
 */
#include "presentation/scenes/Scenes.h"

#include <stdexcept>

#include "presentation/screens/ScreenNames.h"

namespace VelmoraSample {

void RegisterScenes(Velmora::Engine& engine, std::shared_ptr<const SceneContent> content) {
    // The null test comes first, since the second test dereferences the pointer.
    if (!content || content->designs.empty()) {
        throw std::invalid_argument("the AR scenes need at least one marker design");
    }
    engine.RegisterScreen(ScreenNames::VelmoraSample, [](Velmora::Scene& s) { BuildMenuScene(s); });
    // Each lambda holds its own shared_ptr copy, which keeps the content alive after the caller
    // drops its own.
    engine.RegisterScreen(ScreenNames::ShowLicense,
                          [content](Velmora::Scene& s) { BuildLicenseScene(s, *content); });
    engine.RegisterScreen(ScreenNames::ShowARMarker,
                          [content](Velmora::Scene& s) { BuildMarkerDisplayScene(s, *content); });
    engine.RegisterScreen(ScreenNames::Texture2DVelmoraSample,
                          [content](Velmora::Scene& s) { BuildStillImageScene(s, *content); });
    engine.RegisterScreen(ScreenNames::WebCamVelmoraSample,
                          [content](Velmora::Scene& s) { BuildWebCamScene(s, *content); });
    engine.RegisterScreen(ScreenNames::GyroSensorVelmoraSample,
                          [content](Velmora::Scene& s) { BuildGyroSensorScene(s, *content); });
}

}  // namespace VelmoraSample
