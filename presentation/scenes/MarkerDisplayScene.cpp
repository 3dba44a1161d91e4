#include "detection/MarkerImage.h"
#include "platform/MeshRenderer.h"
#include "platform/SceneObject.h"
#include "presentation/MarkerSettings.h"
#include "presentation/scenes/SceneParts.h"
#include "presentation/scenes/Scenes.h"
#include "presentation/screens/ShowARMarker.h"

namespace VelmoraSample {
namespace {

// Pixels per cell of the shown pictures: sharp at any screen size.
constexpr int kCellPixels = 48;

}  // namespace

void BuildMarkerDisplayScene(Velmora::Scene& scene, const SceneContent& content) {
    Velmora::Camera& mainCamera = CreateMainCamera(scene);
    mainCamera.backgroundColor = Velmora::Vec4(1.0f, 1.0f, 1.0f, 1.0f);
    Velmora::SceneObject& quad = CreatePreviewQuad(scene);

    auto& display = quad.AddComponent<ShowARMarker>();
    display.mainCamera = &mainCamera;
    for (const auto& design : content.designs) {
        const cv::Mat picture = OpenCVVelmora::drawMarkerImageRGBA(design, kCellPixels);
        auto texture = std::make_shared<Velmora::Texture2D>(picture.cols, picture.rows);
        Velmora::MatToTexture(picture, *texture);
        display.markerTexture.push_back(std::move(texture));
        OpenCVVelmora::MarkerSettings settings;  // the id as the AR screens compute it
        settings.markerDesign = design;
        display.markerId.push_back(settings.getMarkerId());
    }
    auto* d = &display;
    // The label is the title of the button bar, so it sits under the marker.
    display.label = &CreateButtonPanel(scene, Velmora::UiAnchor::Bottom,
                                       {{"Back", [d] { d->OnBackButton(); }},
                                        {"Next Marker", [d] { d->OnChangeMarkerButton(); }}});
}

}  // namespace VelmoraSample
