/*
 * Creates the cameras, preview quad, marker entries and button panels that scene builders combine
 * into screens. Two cameras share one picture: the main camera draws the preview layer first, then
 * the AR camera draws its own layer over it. CreateARSceneParts assembles the AR set and
 * afterwards rescales clip planes and template objects to the marker length. The returned pointers
 * and references point into the scene and own nothing.
 */
#include "presentation/scenes/SceneParts.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/Engine.h"
#include "platform/MeshRenderer.h"
#include "platform/SceneObject.h"
#include "presentation/scenes/ARObjects.h"

namespace VelmoraSample {

// The pool size of the first design: two markers of it can carry objects at once.
constexpr int kFirstDesignPool = 2;

Velmora::Camera& CreateMainCamera(Velmora::Scene& scene) {
    Velmora::SceneObject& object = scene.CreateObject("Main Camera");
    object.transform().localPosition = Velmora::Vec3(0.0f, 0.0f, -10.0f);
    auto& camera = object.AddComponent<Velmora::Camera>();
    camera.orthographic = true;
    camera.orthographicSize = 1.0f;
    camera.nearClipPlane = 0.1f;
    camera.farClipPlane = 100.0f;
    camera.depth = 0.0f;
    camera.clearFlags = Velmora::CameraClear::SolidColor;
    camera.backgroundColor = Velmora::Vec4(0.12f, 0.12f, 0.14f, 1.0f);
    // A mask with a single bit set: this camera draws the preview layer and nothing else, as the
    // AR camera does with its layer.
    camera.cullingMask = 1u << kPreviewLayer;
    return camera;
}

Velmora::Camera& CreateARCamera(Velmora::Scene& scene) {
    Velmora::SceneObject& object = scene.CreateObject("ARCamera");
    auto& camera = object.AddComponent<Velmora::Camera>();
    camera.orthographic = false;
    camera.nearClipPlane = 0.05f;
    camera.farClipPlane = 1000.0f;
    camera.depth = 1.0f;
    // Clearing depth alone keeps the preview picture already drawn, while the quad's depth values
    // can no longer hide virtual objects. A colour clear would wipe out the preview.
    camera.clearFlags = Velmora::CameraClear::DepthOnly;
    camera.cullingMask = 1u << kARLayer;
    return camera;
}

Velmora::SceneObject& CreatePreviewQuad(Velmora::Scene& scene) {
    Velmora::SceneObject& quad = scene.CreateObject("Quad");
    auto& renderer = quad.AddComponent<Velmora::MeshRenderer>();
    renderer.mesh = Velmora::Mesh::Quad();
    renderer.material.lit = false;
    renderer.layer = kPreviewLayer;
    return quad;
}

std::vector<OpenCVVelmora::MarkerSettings*> CreateMarkerSettings(
    Velmora::Scene& scene, const std::vector<OpenCVVelmora::MarkerDesign>& designs,
    int keepVisibleIndex) {
    std::vector<OpenCVVelmora::MarkerSettings*> settings;
    for (std::size_t i = 0; i < designs.size(); ++i) {
        const int index = static_cast<int>(i);
        Velmora::SceneObject& holder = scene.CreateObject("MarkerSettings " + std::to_string(i));
        auto& entry = holder.AddComponent<OpenCVVelmora::MarkerSettings>();
        entry.markerDesign = designs[i];
        entry.ARObject = &CreateARObject(scene, index);
        // With three designs the pools hold 2, 1 and 1 objects.
        entry.displayableMaxCount = index == 0 ? kFirstDesignPool : 1;
        // The default index of -1 equals no entry's index, so then every entry is hidden per
        // frame.
        entry.shouldNotSetToInactivePerFrame = index == keepVisibleIndex;
        settings.push_back(&entry);
    }
    return settings;
}

ARSceneParts CreateARSceneParts(Velmora::Scene& scene, const SceneContent& content,
                                int keepVisibleIndex) {
    for (const auto& warning : content.designWarnings) scene.engine().log().Write(warning);
    const auto& designs = content.designs;
    ARSceneParts parts;
    parts.mainCamera = &CreateMainCamera(scene);
    parts.arCamera = &CreateARCamera(scene);
    parts.previewQuad = &CreatePreviewQuad(scene);
    parts.markerSettings = CreateMarkerSettings(scene, designs, keepVisibleIndex);
    // In metres everything the AR camera sees lies markerLength times as far; so must its clip
    // planes, or the picture would change.
    const float length = content.markerLength;
    // Zero, negative, infinite and NaN lengths all end here; any of them would spoil the clip
    // planes and scales below.
    if (!(std::isfinite(length) && length > 0.0f)) {
        throw std::invalid_argument("the marker length must be a positive number of metres");
    }
    // For 0.05 m markers the near plane goes from 0.05 to 0.0025 and the far plane from 1000 to
    // 50.
    parts.arCamera->nearClipPlane *= length;
    parts.arCamera->farClipPlane *= length;
    for (auto* settings : parts.markerSettings) {
        // Multiplying keeps whatever scale the template was built with, so designs keep their
        // relative sizes.
        settings->ARObject->transform().localScale *= length;
    }
    return parts;
}

Velmora::ButtonPanel& CreateButtonPanel(Velmora::Scene& scene, Velmora::UiAnchor anchor,
                                        std::vector<Velmora::Button> buttons) {
    Velmora::SceneObject& object = scene.CreateObject("Buttons");
    auto& panel = object.AddComponent<Velmora::ButtonPanel>();
    panel.anchor = anchor;
    panel.buttons = std::move(buttons);
    return panel;
}

}  // namespace VelmoraSample
