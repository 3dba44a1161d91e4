#pragma once
// Draws a mesh at its object's local-to-world matrix with a material. Clones share the mesh and
// the material's texture (like shared materials); the material's other values are copied.
#include <memory>

#include "platform/Component.h"
#include "platform/Mesh.h"
#include "platform/Texture2D.h"

namespace Velmora {

struct Material {
    std::shared_ptr<Texture2D> mainTexture;  // may be null: colour only
    Vec4 color{1.0f, 1.0f, 1.0f, 1.0f};      // RGBA 0..1, multiplies texture and vertex colours
    bool lit = true;                         // false: no lighting (pictures, lines)
};

class MeshRenderer : public ComponentOf<MeshRenderer> {
public:
    std::shared_ptr<const Mesh> mesh;
    Material material;
    int layer = 0;  // seen by cameras whose cullingMask has bit `layer`
};

}  // namespace Velmora
