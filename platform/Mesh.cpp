#include "platform/Mesh.h"

#include <array>
#include <atomic>

namespace Velmora {

namespace {

std::uint64_t NextMeshId() {
    // Process-wide only because ids must stay unique across engines (renderer caches).
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Appends a square face of side 1 centred at `normal` * 0.5 (or at the origin for the quad), with
// `right` and `up` spanning it as seen from the front, wound counter-clockwise on screen.
void AddFace(Mesh& mesh, const Vec3& centre, const Vec3& normal, const Vec3& right,
             const Vec3& up) {
    const auto base = static_cast<std::uint32_t>(mesh.positions.size());
    const std::array<Vec2, 4> corners{Vec2(-0.5f, -0.5f), Vec2(0.5f, -0.5f), Vec2(0.5f, 0.5f),
                                      Vec2(-0.5f, 0.5f)};
    for (const Vec2& c : corners) {
        mesh.positions.push_back(centre + c.x * right + c.y * up);
        mesh.normals.push_back(normal);
        mesh.uvs.push_back(c + Vec2(0.5f));
    }
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) mesh.indices.push_back(base + i);
}

}  // namespace

Mesh::Mesh() : id_(NextMeshId()) {}

Mesh::Mesh(const Mesh& other)
    : topology(other.topology),
      positions(other.positions),
      normals(other.normals),
      uvs(other.uvs),
      colors(other.colors),
      indices(other.indices),
      id_(NextMeshId()) {}

Mesh& Mesh::operator=(const Mesh& other) {
    if (this != &other) {
        topology = other.topology;
        positions = other.positions;
        normals = other.normals;
        uvs = other.uvs;
        colors = other.colors;
        indices = other.indices;
        id_ = NextMeshId();
    }
    return *this;
}

std::shared_ptr<const Mesh> Mesh::Quad() {
    auto mesh = std::make_shared<Mesh>();
    // Seen from -z looking along +z, +x is right and +y is up.
    AddFace(*mesh, Vec3(0.0f), Vec3(0, 0, -1), Vec3(1, 0, 0), Vec3(0, 1, 0));
    return mesh;
}

std::shared_ptr<const Mesh> Mesh::Cube() {
    auto mesh = std::make_shared<Mesh>();
    // For a face with outward normal n seen by a camera looking along -n with screen-up u, the
    // screen's right is cross(u, -n) in this left-handed scene.
    const std::array<std::pair<Vec3, Vec3>, 6> faces{{
        {Vec3(0, 0, -1), Vec3(0, 1, 0)},
        {Vec3(0, 0, 1), Vec3(0, 1, 0)},
        {Vec3(-1, 0, 0), Vec3(0, 1, 0)},
        {Vec3(1, 0, 0), Vec3(0, 1, 0)},
        {Vec3(0, 1, 0), Vec3(0, 0, 1)},
        {Vec3(0, -1, 0), Vec3(0, 0, -1)},
    }};
    for (const auto& [normal, up] : faces) {
        AddFace(*mesh, normal * 0.5f, normal, glm::cross(up, -normal), up);
    }
    return mesh;
}

std::shared_ptr<const Mesh> Mesh::Axes() {
    auto mesh = std::make_shared<Mesh>();
    mesh->topology = Topology::Lines;
    const std::array<std::pair<Vec3, Vec4>, 3> axes{{
        {Vec3(1, 0, 0), Vec4(1, 0, 0, 1)},
        {Vec3(0, 1, 0), Vec4(0, 1, 0, 1)},
        {Vec3(0, 0, 1), Vec4(0, 0, 1, 1)},
    }};
    for (const auto& [direction, color] : axes) {
        const auto base = static_cast<std::uint32_t>(mesh->positions.size());
        mesh->positions.push_back(Vec3(0.0f));
        mesh->positions.push_back(direction);
        mesh->colors.push_back(color);
        mesh->colors.push_back(color);
        mesh->indices.push_back(base);
        mesh->indices.push_back(base + 1);
    }
    return mesh;
}

}  // namespace Velmora
