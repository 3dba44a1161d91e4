#include "presentation/screens/ShowARMarker.h"

#include <stdexcept>

#include "platform/Engine.h"
#include "platform/MeshRenderer.h"
#include "platform/SceneObject.h"
#include "presentation/screens/ScreenNames.h"

namespace VelmoraSample {

void ShowARMarker::Start() {
    if (mainCamera == nullptr) throw std::logic_error("ShowARMarker: mainCamera is not set");
    if (markerTexture.empty()) throw std::logic_error("ShowARMarker: markerTexture is empty");

    const float sx = transform().localScale.x;
    const float sy = transform().localScale.y;
    const float width = static_cast<float>(engine().screen().width);
    const float height = static_cast<float>(engine().screen().height);
    if (width / sx < height / sy) {
        mainCamera->orthographicSize = sx * height / width * 0.5f;
    } else {
        mainCamera->orthographicSize = sy * 0.5f;
    }
    ShowCurrent();
}

void ShowARMarker::OnBackButton() { engine().LoadScreen(ScreenNames::VelmoraSample); }

void ShowARMarker::OnChangeMarkerButton() {
    if (markerTexture.empty()) throw std::logic_error("ShowARMarker: markerTexture is empty");
    index = (index + 1) % static_cast<int>(markerTexture.size());
    ShowCurrent();
}

void ShowARMarker::ShowCurrent() {
    auto* renderer = object().GetComponent<Velmora::MeshRenderer>();
    if (renderer == nullptr) throw std::logic_error("ShowARMarker: its object has no MeshRenderer");
    renderer->material.mainTexture = markerTexture.at(static_cast<std::size_t>(index));
}

}  // namespace VelmoraSample
