#include "presentation/scenes/ARObjects.h"

#include <array>

#include "platform/MeshRenderer.h"
#include "platform/SceneObject.h"

namespace VelmoraSample {
namespace {

using Velmora::Vec3;
using Velmora::Vec4;

constexpr std::array<Vec4, 6> kColours = {
    Vec4(0.90f, 0.22f, 0.20f, 1.0f),  // red
    Vec4(0.20f, 0.70f, 0.30f, 1.0f),  // green
    Vec4(0.20f, 0.45f, 0.90f, 1.0f),  // blue
    Vec4(0.95f, 0.75f, 0.15f, 1.0f),  // amber
    Vec4(0.65f, 0.30f, 0.85f, 1.0f),  // violet
    Vec4(0.15f, 0.80f, 0.85f, 1.0f),  // cyan
};

Velmora::SceneObject& AddBox(Velmora::SceneObject& parent, const std::string& name,
                             const Vec3& centre, const Vec3& size, const Vec4& colour) {
    Velmora::SceneObject& box = parent.CreateChild(name);
    box.transform().localPosition = centre;
    box.transform().localScale = size;
    auto& renderer = box.AddComponent<Velmora::MeshRenderer>();
    renderer.mesh = Velmora::Mesh::Cube();
    renderer.material.color = colour;
    renderer.layer = kARLayer;
    return box;
}

void AddAxes(Velmora::SceneObject& parent) {
    Velmora::SceneObject& axes = parent.CreateChild("Axes");
    axes.transform().localScale = Vec3(0.8f);
    auto& renderer = axes.AddComponent<Velmora::MeshRenderer>();
    renderer.mesh = Velmora::Mesh::Axes();
    renderer.material.lit = false;
    renderer.layer = kARLayer;
}

}  // namespace

Velmora::SceneObject& CreateARObject(Velmora::Scene& scene, int index) {
    const Vec4 colour = kColours[static_cast<std::size_t>(index) % kColours.size()];
    Velmora::SceneObject& root = scene.CreateObject("ARObject " + std::to_string(index));

    // Every object covers its marker's whole face, so it visibly stands on the marker.
    switch (index % 3) {
        case 0:  // a cube
            AddBox(root, "Cube", Vec3(0.0f, 0.0f, 0.5f), Vec3(1.0f), colour);
            break;
        case 1: {  // a slab with a small cube on top (a child of the slab)
            auto& slab =
                AddBox(root, "Slab", Vec3(0.0f, 0.0f, 0.15f), Vec3(1.0f, 1.0f, 0.3f), colour);
            AddBox(slab, "Top", Vec3(0.0f, 0.0f, 1.5f), Vec3(0.4f, 0.4f, 2.0f),
                   Vec4(0.95f, 0.55f, 0.10f, 1.0f));
            break;
        }
        default:  // a tower of two boxes
            AddBox(root, "Base", Vec3(0.0f, 0.0f, 0.25f), Vec3(1.0f, 1.0f, 0.5f), colour);
            AddBox(root, "Tower", Vec3(0.0f, 0.0f, 0.9f), Vec3(0.5f, 0.5f, 0.8f),
                   colour * Vec4(0.6f, 0.6f, 0.6f, 1.0f));
            break;
    }
    AddAxes(root);
    return root;
}

}  // namespace VelmoraSample
