#pragma once
// The marker display: shows the marker pictures one at a time on its own quad, fitted to the
// screen by the main camera's half-height (the quad itself is never scaled or moved).
#include <memory>
#include <vector>

#include "platform/Camera.h"
#include "platform/Component.h"
#include "platform/Texture2D.h"

namespace VelmoraSample {

class ShowARMarker : public Velmora::ComponentOf<ShowARMarker> {
public:
    // The marker pictures; at least one (an empty list is a configuration error).
    std::vector<std::shared_ptr<Velmora::Texture2D>> markerTexture;
    // Position in markerTexture of the picture shown.
    int index = 0;
    // The orthographic camera aimed at the quad's centre.
    Velmora::Camera* mainCamera = nullptr;

    void Start() override;
    void OnBackButton();
    void OnChangeMarkerButton();

private:
    void ShowCurrent();
};

}  // namespace VelmoraSample
