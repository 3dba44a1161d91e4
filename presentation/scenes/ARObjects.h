#pragma once
// The virtual objects that stand on the markers: a distinct one per design index (colour and
// shape), each a root object whose children stand on the marker's printed face. In an object's
// local frame one unit is one marker side, x and y run along the marker's top and left edges and
// z points out of the printed face, so the children sit at positive z.
#include <string>

#include "platform/Scene.h"

namespace VelmoraSample {

// Layers: the preview quad is seen only by the main camera, the virtual objects only by the AR
// camera.
inline constexpr int kPreviewLayer = 0;
inline constexpr int kARLayer = 1;

// A template object for design `index` (any index: a colour of its own, one of three shapes),
// active, at the scene's origin.
Velmora::SceneObject& CreateARObject(Velmora::Scene& scene, int index);

}  // namespace VelmoraSample
