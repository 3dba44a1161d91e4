/*
 * Uploads meshes to the GPU and hands back the stored copy on later requests for the same mesh id.
 * A miss in Get runs Upload, which validates the whole mesh before it creates a GL object, then
 * records buffers and attribute layout in one vertex array. Entries refer to their mesh weakly, so
 * the cache never keeps a mesh alive; ReleaseUnused later removes the entries whose mesh has gone.
 */
#include "platform/gl/MeshCache.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace Velmora {
namespace {

// A length of 0 means the attribute is absent and passes: 8 positions accept 0 or 8 normals, while
// 6 throw.
void CheckLength(std::size_t length, std::size_t vertices, const char* what) {
    if (length != 0 && length != vertices) {
        throw std::invalid_argument("mesh has " + std::to_string(vertices) + " positions but " +
                                    std::to_string(length) + " " + what);
    }
}

template <class T>
GlBuffer UploadAttribute(const std::vector<T>& values, GLuint slot, GLint components) {
    GlBuffer buffer = MakeGlBuffer();
    glBindBuffer(GL_ARRAY_BUFFER, buffer.get());
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(values.size() * sizeof(T)), values.data(),
                 GL_STATIC_DRAW);
    // Records the buffer bound to GL_ARRAY_BUFFER in the bound vertex array, so both must be bound
    // before this call. The stride is sizeof(T), so T must start with its float components.
    glVertexAttribPointer(slot, components, GL_FLOAT, GL_FALSE, sizeof(T), nullptr);
    glEnableVertexAttribArray(slot);
    return buffer;
}

GpuMesh Upload(const Mesh& mesh) {
    const std::size_t vertices = mesh.positions.size();
    CheckLength(mesh.normals.size(), vertices, "normals");
    CheckLength(mesh.uvs.size(), vertices, "uvs");
    CheckLength(mesh.colors.size(), vertices, "colours");
    for (std::uint32_t index : mesh.indices) {
        // With 8 vertices, index 7 passes and 8 throws; unchecked, a draw would fetch beyond the
        // buffers.
        if (index >= vertices) {
            throw std::invalid_argument("mesh index " + std::to_string(index) +
                                        " is past its last vertex (" + std::to_string(vertices) +
                                        " vertices)");
        }
    }

    GpuMesh gpu;
    gpu.mode = mesh.topology == Mesh::Topology::Lines ? GL_LINES : GL_TRIANGLES;
    gpu.vertexArray = MakeGlVertexArray();
    glBindVertexArray(gpu.vertexArray.get());
    // An absent attribute gets no buffer and its slot stays disabled, so the shader reads that
    // slot's current constant value instead.
    if (vertices > 0) gpu.positions = UploadAttribute(mesh.positions, kPositionSlot, 3);
    if (!mesh.normals.empty()) gpu.normals = UploadAttribute(mesh.normals, kNormalSlot, 3);
    if (!mesh.uvs.empty()) gpu.uvs = UploadAttribute(mesh.uvs, kUvSlot, 2);
    if (!mesh.colors.empty()) gpu.colors = UploadAttribute(mesh.colors, kColorSlot, 4);
    gpu.hasNormals = !mesh.normals.empty();
    gpu.hasUvs = !mesh.uvs.empty();
    gpu.hasColors = !mesh.colors.empty();
    if (!mesh.indices.empty()) {
        gpu.indices = MakeGlBuffer();
        // The element buffer binding is part of the vertex array's state.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.indices.get());
        glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                     static_cast<GLsizeiptr>(mesh.indices.size() * sizeof(std::uint32_t)),
                     mesh.indices.data(), GL_STATIC_DRAW);
        gpu.indexed = true;
        gpu.count = static_cast<GLsizei>(mesh.indices.size());
    } else {
        gpu.count = static_cast<GLsizei>(vertices);
    }
    // Unbinding the vertex array first keeps later element buffer bindings from altering it.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return gpu;
}

}  // namespace

// `mesh` must not be null. Upload finishes before the entry is inserted, so a throw leaves the
// cache unchanged. The returned reference survives later insertions, since the map's elements do
// not move on rehashing, but ends when ReleaseUnused erases the entry.
const GpuMesh& MeshCache::Get(const std::shared_ptr<const Mesh>& mesh) {
    auto it = entries_.find(mesh->id());
    if (it != entries_.end()) return it->second.gpu;
    Entry entry{mesh, Upload(*mesh)};
    return entries_.emplace(mesh->id(), std::move(entry)).first->second.gpu;
}

void MeshCache::ReleaseUnused() {
    std::erase_if(entries_, [](const auto& item) { return item.second.mesh.expired(); });
}

}  // namespace Velmora
