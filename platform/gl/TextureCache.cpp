/*
 * Keeps a GL texture for each Texture2D it is asked about and hands out its name. Get looks the
 * texture up by address, creates or refreshes the copy when needed, and binds it before Upload,
 * which sends pixels to whatever is bound to GL_TEXTURE_2D. The weak_ptr in an entry, not the
 * address, tells whether the entry still stands for the same texture.
 */
#include "platform/gl/TextureCache.h"

#include <stdexcept>
#include <string>

namespace Velmora {

GLuint TextureCache::Get(const std::shared_ptr<Texture2D>& texture) {
    auto it = entries_.find(texture.get());
    // An expired entry at this address belonged to a texture that died; this one is new.
    if (it != entries_.end() && it->second.texture.expired()) {
        entries_.erase(it);
        it = entries_.end();
    }
    if (it == entries_.end()) {
        GLint maxSize = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
        if (texture->width() > maxSize || texture->height() > maxSize) {
            throw std::invalid_argument("texture " + std::to_string(texture->width()) + " x " +
                                        std::to_string(texture->height()) +
                                        " exceeds the GPU limit of " + std::to_string(maxSize));
        }
        Entry entry;
        entry.texture = texture;
        entry.gpu = MakeGlTexture();
        glBindTexture(GL_TEXTURE_2D, entry.gpu.get());
        // Upload fills level 0 alone, and GL's default minifying filter reads mipmaps, so without
        // GL_LINEAR the texture would be incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Upload gets the entry inside the map because it records the size and version there; the
        // local one has been moved from.
        it = entries_.emplace(texture.get(), std::move(entry)).first;
        Upload(*texture, it->second);
    } else if (it->second.version != texture->version()) {
        glBindTexture(GL_TEXTURE_2D, it->second.gpu.get());
        Upload(*texture, it->second);
    }
    return it->second.gpu.get();
}

void TextureCache::Upload(const Texture2D& texture, Entry& entry) {
    // Texture2D rows are bottom-up, as GL expects them: no flip here.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Pixels are 4 bytes, so a row is a multiple of 4 and needs no padding: 3 pixels take 12
    // bytes. Row length 0 means the rows are as long as the texture is wide.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    const void* pixels = texture.pixels().data();
    // A new entry starts at 0 x 0, so its first real image allocates storage; later ones of the
    // same size reuse it.
    if (entry.width == texture.width() && entry.height == texture.height()) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.width(), texture.height(), GL_RGBA,
                        GL_UNSIGNED_BYTE, pixels);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture.width(), texture.height(), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, pixels);
        entry.width = texture.width();
        entry.height = texture.height();
    }
    entry.version = texture.version();
    ++uploads_;
}

void TextureCache::ReleaseUnused() {
    std::erase_if(entries_, [](const auto& item) { return item.second.texture.expired(); });
}

}  // namespace Velmora
