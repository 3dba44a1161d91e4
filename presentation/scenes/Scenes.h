#pragma once
// The scene builders of the six screens, registered with the engine under the screens' names.
#include <memory>

#include "platform/Engine.h"
#include "platform/Scene.h"
#include "presentation/scenes/SceneContent.h"

namespace VelmoraSample {

void BuildMenuScene(Velmora::Scene& scene);
void BuildStillImageScene(Velmora::Scene& scene, const SceneContent& content);
void BuildWebCamScene(Velmora::Scene& scene, const SceneContent& content);
void BuildGyroSensorScene(Velmora::Scene& scene, const SceneContent& content);
void BuildMarkerDisplayScene(Velmora::Scene& scene, const SceneContent& content);
void BuildLicenseScene(Velmora::Scene& scene, const SceneContent& content);

// Registers all six; `content` is shared by the builders for the engine's lifetime.
// Throws std::invalid_argument when content has no designs.
void RegisterScenes(Velmora::Engine& engine, std::shared_ptr<const SceneContent> content);

}  // namespace VelmoraSample
