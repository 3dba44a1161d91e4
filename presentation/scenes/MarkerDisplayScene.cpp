#include <algorithm>
#include <cmath>
#include <vector>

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
// Bytes all the pictures may take together (each is kept as a texture). Lists of thousands of
// designs get fewer pixels per cell, down to a few, instead of gigabytes of textures.
constexpr double kPictureBudgetBytes = 256.0 * 1024 * 1024;
constexpr int kMinCellPixels = 4;

int CellPixelsFor(const std::vector<OpenCVVelmora::MarkerDesign>& designs) {
    double bytes = 0;
    for (const auto& design : designs) {
        const double side = design.gridSize + 4.0;  // the ring and the quiet zone on each side
        bytes += side * side * kCellPixels * kCellPixels * 4.0;
    }
    if (bytes <= kPictureBudgetBytes) return kCellPixels;
    const int scaled = static_cast<int>(kCellPixels * std::sqrt(kPictureBudgetBytes / bytes));
    return std::max(scaled, kMinCellPixels);
}

}  // namespace

void BuildMarkerDisplayScene(Velmora::Scene& scene, const SceneContent& content) {
    Velmora::Camera& mainCamera = CreateMainCamera(scene);
    mainCamera.backgroundColor = Velmora::Vec4(1.0f, 1.0f, 1.0f, 1.0f);
    Velmora::SceneObject& quad = CreatePreviewQuad(scene);

    auto& display = quad.AddComponent<ShowARMarker>();
    display.mainCamera = &mainCamera;
    const int cellPixels = CellPixelsFor(content.designs);
    for (const auto& design : content.designs) {
        const cv::Mat picture = OpenCVVelmora::drawMarkerImageRGBA(design, cellPixels);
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
