/*
 * Builds the template objects shown on markers, with the index choosing both colour and shape.
 * CreateARObject makes an empty root, hangs boxes and an axes mesh under it, and leaves the root's
 * own transform free for the marker placement. Each renderer is put on the AR layer, without which
 * the AR camera would not be the one to draw it.
 */
#include "presentation/scenes/ARObjects.h"

#include <array>
#include <cmath>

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

// The palette first; beyond it, hues spaced by the golden angle, so every index gets its own.
Vec4 ColourFor(int index) {
    // A negative index takes the colour of its absolute value.
    const auto i = static_cast<std::size_t>(index < 0 ? -index : index);
    if (i < kColours.size()) return kColours[i];
    // The hue is in sixths of the colour circle, 0 up to 6. Index 6 gives 825.05 degrees, which
    // wraps to 105.05 and becomes about 1.75.
    const float hue = std::fmod(static_cast<float>(i) * 137.50776f, 360.0f) / 60.0f;
    // Strength of the second channel, rising and falling between 0 and 1 across neighbouring
    // sixths; for hue 1.75 it is about 0.25.
    const float x = 1.0f - std::fabs(std::fmod(hue, 2.0f) - 1.0f);
    const float s = 0.75f, v = 0.9f, c = v * s, m = v - c;
    Vec3 rgb;
    switch (static_cast<int>(hue)) {
        case 0:
            rgb = {c, x * c, 0};
            break;
        case 1:
            rgb = {x * c, c, 0};
            break;
        case 2:
            rgb = {0, c, x * c};
            break;
        case 3:
            rgb = {0, x * c, c};
            break;
        case 4:
            rgb = {x * c, 0, c};
            break;
        default:
            rgb = {c, 0, x * c};
            break;
    }
    // Adding m lifts the strongest channel to v = 0.9. Index 6 ends as about (0.39, 0.90, 0.23), a
    // green.
    return Vec4(rgb + Vec3(m), 1.0f);
}

Velmora::SceneObject& AddBox(Velmora::SceneObject& parent, const std::string& name,
                             const Vec3& centre, const Vec3& size, const Vec4& colour) {
    Velmora::SceneObject& box = parent.CreateChild(name);
    box.transform().localPosition = centre;
    // The size sits on the transform, so it also stretches whatever is added as a child of the
    // box.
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
    const Vec4 colour = ColourFor(index);
    Velmora::SceneObject& root = scene.CreateObject("ARObject " + std::to_string(index));

    // Every object covers its marker's whole face, so it visibly stands on the marker.
    switch (index % 3) {
        case 0:  // a cube
            AddBox(root, "Cube", Vec3(0.0f, 0.0f, 0.5f), Vec3(1.0f), colour);
            break;
        case 1: {  // a slab with a small cube on top (a child of the slab)
            auto& slab =
                AddBox(root, "Slab", Vec3(0.0f, 0.0f, 0.15f), Vec3(1.0f, 1.0f, 0.3f), colour);
            // Given in the slab's scaled frame: z centre 1.5 * 0.3 + 0.15 = 0.6 and height 2.0 *
            // 0.3 = 0.6, so it spans 0.3 to 0.9 and rests on the slab.
            AddBox(slab, "Top", Vec3(0.0f, 0.0f, 1.5f), Vec3(0.4f, 0.4f, 2.0f),
                   Vec4(0.95f, 0.55f, 0.10f, 1.0f));
            break;
        }
        // A negative index that is not a multiple of 3 also lands here, since its remainder is
        // negative.
        default:  // a tower of two boxes
            AddBox(root, "Base", Vec3(0.0f, 0.0f, 0.25f), Vec3(1.0f, 1.0f, 0.5f), colour);
            // Spans z 0.5 to 1.3, starting where the base ends; the factor darkens the colour but
            // keeps alpha at 1.
            AddBox(root, "Tower", Vec3(0.0f, 0.0f, 0.9f), Vec3(0.5f, 0.5f, 0.8f),
                   colour * Vec4(0.6f, 0.6f, 0.6f, 1.0f));
            break;
    }
    AddAxes(root);
    return root;
}

}  // namespace VelmoraSample
