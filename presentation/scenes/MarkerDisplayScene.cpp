#include "detection/MarkerImage.h"
#include "platform/MeshRenderer.h"
#include "platform/SceneObject.h"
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
    }
    auto* d = &display;
    CreateButtonPanel(scene, Velmora::UiAnchor::Bottom,
                      {{"Back", [d] { d->OnBackButton(); }},
                       {"Next Marker", [d] { d->OnChangeMarkerButton(); }}});
}

}  // namespace VelmoraSample
