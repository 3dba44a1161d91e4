#pragma once
// The framebuffer every frame is drawn into: colour RGBA8 plus a 24-bit depth buffer. Windows blit
// it to the screen and the headless backend reads it back, so both show the same pixels.
// Needs a current GL context for all calls and for destruction.
#include <opencv2/core.hpp>

#include "platform/gl/GlObjects.h"

namespace Velmora {

class OffscreenFramebuffer {
public:
    OffscreenFramebuffer() = default;

    // (Re)allocates the buffers when the size differs. Throws std::invalid_argument for a size
    // that is not positive or exceeds the GL limit, std::runtime_error when GL rejects the buffers.
    void Resize(int width, int height);
    void Bind() const;  // as the draw and read framebuffer, viewport = the whole buffer

    int width() const { return width_; }
    int height() const { return height_; }
    GLuint id() const { return framebuffer_.get(); }
    bool allocated() const { return static_cast<bool>(framebuffer_); }

    // The colour buffer as CV_8UC4 (bytes r, g, b, a), row 0 at the top.
    cv::Mat ReadPixels() const;
    // Copies the colour buffer into framebuffer `target` (0: the window), stretched to
    // targetWidth x targetHeight pixels.
    void BlitTo(GLuint target, int targetWidth, int targetHeight) const;

private:
    GlFramebuffer framebuffer_;
    GlRenderbuffer colour_;
    GlRenderbuffer depth_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace Velmora
