#pragma once
// Triangle or line meshes in an object's local space. Meshes are immutable once shared; renderers
// may cache GPU buffers per Mesh object (compare id(), unique per mesh for the process' lifetime).
// Front faces of the built-in meshes wind counter-clockwise as seen on screen by a camera in front
// of them (in this left-handed scene: cross(b - a, c - a) points against the face's normal).
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Math.h"

namespace Velmora {

struct Mesh {
    enum class Topology { Triangles, Lines };

    Topology topology = Topology::Triangles;
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;  // per vertex; may be empty for lines
    std::vector<Vec2> uvs;      // per vertex; may be empty
    std::vector<Vec4> colors;   // per vertex RGBA 0..1; may be empty (white)
    std::vector<std::uint32_t> indices;

    std::uint64_t id() const { return id_; }
    Mesh();
    // A copy is a new mesh: it gets its own id, so caches keyed by id never mix the two.
    Mesh(const Mesh& other);
    Mesh& operator=(const Mesh& other);

    // A 1 x 1 quad in the xy plane centred on the origin, facing -z (towards a camera at -z looking
    // along +z), uvs (0,0) bottom-left to (1,1) top-right.
    static std::shared_ptr<const Mesh> Quad();
    // A unit cube centred on the origin (sides 1), per-face normals.
    static std::shared_ptr<const Mesh> Cube();
    // Three unit line segments from the origin: x red, y green, z blue.
    static std::shared_ptr<const Mesh> Axes();

private:
    std::uint64_t id_;
};

}  // namespace Velmora
