#pragma once
// GPU copies of textures: uploaded on first use and again whenever the texture's version() changes
// (Texture2D::Apply), kept while the texture exists. Needs the GL context current.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/Texture2D.h"
#include "platform/gl/GlObjects.h"

namespace Velmora {

class TextureCache {
public:
    // The GL texture name holding `texture`'s current pixels. Throws std::invalid_argument when the
    // texture is larger than the GL implementation allows.
    GLuint Get(const std::shared_ptr<Texture2D>& texture);
    // Drops the copies of textures that no longer exist anywhere.
    void ReleaseUnused();
    std::size_t size() const { return entries_.size(); }
    // How many times pixels were sent to the GPU (first uploads and refreshes).
    std::uint64_t uploads() const { return uploads_; }

private:
    struct Entry {
        std::weak_ptr<Texture2D> texture;
        GlTexture gpu;
        int width = 0, height = 0;
        std::uint64_t version = 0;
    };
    void Upload(const Texture2D& texture, Entry& entry);

    std::unordered_map<const Texture2D*, Entry> entries_;
    std::uint64_t uploads_ = 0;
};

}  // namespace Velmora
