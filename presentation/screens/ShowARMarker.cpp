/*
 * Shows one marker picture at a time and keeps it as large as the free part of the screen allows.
 * Start checks the set-up, remembers where the camera stood, fits the view and shows the first
 * picture; Update fits again when the insets differ from those of the last fit. Changing the
 * picture touches the material and the label, not the camera.
 */
#include "presentation/screens/ShowARMarker.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/Engine.h"
#include "platform/MeshRenderer.h"
#include "platform/SceneObject.h"
#include "presentation/screens/ScreenNames.h"

namespace VelmoraSample {

void ShowARMarker::Start() {
    if (mainCamera == nullptr) throw std::logic_error("ShowARMarker: mainCamera is not set");
    if (markerTexture.empty()) throw std::logic_error("ShowARMarker: markerTexture is empty");
    // Saved before Fit, which overwrites the camera's position. Fit adds its offset to this saved
    // point, so repeated fits do not add up.
    aimedAt_ = mainCamera->transform().localPosition;
    Fit();
    ShowCurrent();
}

void ShowARMarker::Update() {
    if (engine().screen().uiInsets != fittedInsets_) Fit();
}

void ShowARMarker::Fit() {
    const Velmora::Screen& screen = engine().screen();
    fittedInsets_ = screen.uiInsets;

    const float sx = transform().localScale.x;
    const float sy = transform().localScale.y;
    const float height = static_cast<float>(screen.height);
    // The area the UI leaves free: the whole screen without a UI.
    const Velmora::ScreenInsets& ui = screen.uiInsets;
    // At least one pixel is kept, so that strips as wide as the screen cannot lead to a division
    // by zero or a negative size.
    const float freeWidth = std::max(static_cast<float>(screen.width) - ui.left - ui.right, 1.0f);
    const float freeHeight = std::max(height - ui.top - ui.bottom, 1.0f);
    // The smaller pixels-per-unit ratio is the side that limits the quad. The orthographic size is
    // half the height seen by the whole screen, hence the factor height / free side. Example: an
    // 800 x 600 screen with a 200 pixel strip on the left leaves 600 x 600; a 1 x 1 quad takes the
    // else branch and gets 0.5.
    if (freeWidth / sx < freeHeight / sy) {
        mainCamera->orthographicSize = sx * height / freeWidth * 0.5f;
    } else {
        mainCamera->orthographicSize = sy * 0.5f * (height / freeHeight);
    }
    // Centred in the free area: the camera moves by the area's offset from the screen's centre.
    const float pixelsPerUnit = height / (2.0f * mainCamera->orthographicSize);
    // The camera moves opposite to the way the quad should appear to move. In the 800 x 600
    // example there are 600 pixels per unit, so x changes by -100 / 600 and the quad appears 100
    // pixels further right.
    mainCamera->transform().localPosition =
        aimedAt_ + Velmora::Vec3((ui.right - ui.left) * 0.5f / pixelsPerUnit,
                                 (ui.top - ui.bottom) * 0.5f / pixelsPerUnit, 0.0f);
}

void ShowARMarker::OnBackButton() { engine().LoadScreen(ScreenNames::VelmoraSample); }

void ShowARMarker::OnChangeMarkerButton() {
    if (markerTexture.empty()) throw std::logic_error("ShowARMarker: markerTexture is empty");
    // Wraps round at the end: with three pictures the index runs 0, 1, 2, 0.
    index = (index + 1) % static_cast<int>(markerTexture.size());
    ShowCurrent();
}

void ShowARMarker::ShowCurrent() {
    auto* renderer = object().GetComponent<Velmora::MeshRenderer>();
    if (renderer == nullptr) throw std::logic_error("ShowARMarker: its object has no MeshRenderer");
    // at() throws std::out_of_range if index was set outside the list; a negative index becomes a
    // huge unsigned value and throws as well.
    renderer->material.mainTexture = markerTexture.at(static_cast<std::size_t>(index));
    if (label != nullptr) {
        std::string text =
            "index " + std::to_string(index) + " of " + std::to_string(markerTexture.size());
        // The id list may be shorter than the picture list; a picture without an id gets the label
        // text without the id part.
        if (static_cast<std::size_t>(index) < markerId.size()) {
            text += ", id " + std::to_string(markerId[static_cast<std::size_t>(index)]);
        }
        label->title = text;
    }
}

}  // namespace VelmoraSample
