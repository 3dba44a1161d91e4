#pragma once
// The marker display: shows the marker pictures one at a time on its own quad, fitted by the main
// camera's half-height into the part of the screen the UI leaves free, centred there by moving
// the camera (the quad itself is never scaled or moved). The fit is made before the first frame
// and again whenever the UI's strips change; the label, if any, says which design is shown.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Camera.h"
#include "platform/Component.h"
#include "platform/Screen.h"
#include "platform/Texture2D.h"
#include "platform/Ui.h"

namespace VelmoraSample {

class ShowARMarker : public Velmora::ComponentOf<ShowARMarker> {
public:
    // The marker pictures; at least one (an empty list is a configuration error).
    std::vector<std::shared_ptr<Velmora::Texture2D>> markerTexture;
    // Position in markerTexture of the picture shown.
    int index = 0;
    // The orthographic camera aimed at the quad's centre.
    Velmora::Camera* mainCamera = nullptr;
    // The design id of each picture, in markerTexture's order; empty: no ids to show.
    std::vector<std::int32_t> markerId;
    // Its title names the picture shown ("index 0 of 3, id 89"); null: no label.
    Velmora::ButtonPanel* label = nullptr;

    void Start() override;
    // Fits again when the UI's strips changed (a screen size alone does not refit).
    void Update() override;
    void OnBackButton();
    void OnChangeMarkerButton();

private:
    void Fit();
    void ShowCurrent();

    Velmora::ScreenInsets fittedInsets_;
    Velmora::Vec3 aimedAt_{0.0f};  // the camera's position at the start, on the quad's centre
};

}  // namespace VelmoraSample
