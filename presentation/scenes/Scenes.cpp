#include "presentation/scenes/Scenes.h"

#include <stdexcept>

#include "presentation/screens/ScreenNames.h"

namespace VelmoraSample {

OpenCVVelmora::MarkerDesign BuiltInMarkerDesign() {
    // Rows as printed, 1 = black: 01111 10001 01000 01000 01000.
    OpenCVVelmora::MarkerDesign design;
    design.gridSize = 5;
    const char* rows[] = {"01111", "10001", "01000", "01000", "01000"};
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c)
            design.data[static_cast<std::size_t>(r * 5 + c)] = rows[r][c] == '1';
    }
    return design;
}

void RegisterScenes(Velmora::Engine& engine, std::shared_ptr<const SceneContent> content) {
    if (!content || content->designs.empty()) {
        throw std::invalid_argument("the AR scenes need at least one marker design");
    }
    engine.RegisterScreen(ScreenNames::VelmoraSample, [](Velmora::Scene& s) { BuildMenuScene(s); });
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
