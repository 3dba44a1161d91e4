#pragma once
// GPU copies of meshes, uploaded on first use and kept while some renderer still holds the mesh.
// Meshes are immutable once shared, so a copy never needs refreshing. Needs the GL context current.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/Mesh.h"
#include "platform/gl/GlObjects.h"

namespace Velmora {

// Vertex attribute slots shared with the mesh shader.
enum MeshAttribute : GLuint { kPositionSlot = 0, kNormalSlot = 1, kUvSlot = 2, kColorSlot = 3 };

struct GpuMesh {
    GlVertexArray vertexArray;
    GlBuffer positions, normals, uvs, colors, indices;
    GLenum mode = GL_TRIANGLES;
    GLsizei count = 0;  // indices, or vertices when not indexed
    bool indexed = false;
    bool hasNormals = false, hasUvs = false, hasColors = false;
};

class MeshCache {
public:
    // The GPU copy of `mesh`. Throws std::invalid_argument when the mesh's attribute arrays differ
    // in length from its positions or an index points past the last vertex.
    const GpuMesh& Get(const std::shared_ptr<const Mesh>& mesh);
    // Drops the copies of meshes that no longer exist anywhere.
    void ReleaseUnused();
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::weak_ptr<const Mesh> mesh;
        GpuMesh gpu;
    };
    std::unordered_map<std::uint64_t, Entry> entries_;  // by Mesh::id()
};

}  // namespace Velmora
