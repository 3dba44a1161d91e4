/*
 * Manages a framebuffer with colour and depth renderbuffers: Resize allocates it, Bind directs
 * drawing into it, and ReadPixels or BlitTo takes the colour result out. Resize must succeed
 * before the others are of use. Resize, ReadPixels and BlitTo change the framebuffer bindings and
 * leave those they touched at 0, so Bind is needed again before more drawing.
 */
#include "platform/gl/OffscreenFramebuffer.h"

#include <stdexcept>
#include <string>

namespace Velmora {

void OffscreenFramebuffer::Resize(int width, int height) {
    // An unchanged size returns without touching GL, which makes a call per frame cheap and keeps
    // the contents and the current binding.
    if (allocated() && width == width_ && height == height_) return;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    if (width <= 0 || height <= 0 || width > maxSize || height > maxSize) {
        throw std::invalid_argument("framebuffer size " + std::to_string(width) + " x " +
                                    std::to_string(height) + " is outside 1 .. " +
                                    std::to_string(maxSize));
    }
    // The new objects stay in locals until the completeness check passes, so a throw leaves the
    // previous buffers and size in place.
    GlFramebuffer framebuffer = MakeGlFramebuffer();
    GlRenderbuffer colour = MakeGlRenderbuffer();
    GlRenderbuffer depth = MakeGlRenderbuffer();
    glBindRenderbuffer(GL_RENDERBUFFER, colour.get());
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, depth.get());
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.get());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour.get());
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth.get());
    // The check applies to the bound framebuffer, so it has to run before the unbinding below.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        throw std::runtime_error("offscreen framebuffer " + std::to_string(width) + " x " +
                                 std::to_string(height) + " is incomplete (GL status " +
                                 std::to_string(status) + ")");
    }
    framebuffer_ = std::move(framebuffer);
    colour_ = std::move(colour);
    depth_ = std::move(depth);
    width_ = width;
    height_ = height;
}

void OffscreenFramebuffer::Bind() const {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_.get());
    glViewport(0, 0, width_, height_);
}

cv::Mat OffscreenFramebuffer::ReadPixels() const {
    cv::Mat bottomUp(height_, width_, CV_8UC4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_.get());
    // Pack settings are global GL state that other code may have changed. These values make GL
    // write rows without padding, width * 4 bytes each, matching the freshly allocated matrix.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // GL rows start at the bottom; matrices start at the top.
    cv::Mat topDown;
    // Flip code 0 reverses the row order: with height 3, row 0 becomes row 2.
    cv::flip(bottomUp, topDown, 0);
    return topDown;
}

void OffscreenFramebuffer::BlitTo(GLuint target, int targetWidth, int targetHeight) const {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_.get());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
    const bool sameSize = targetWidth == width_ && targetHeight == height_;
    // Equal sizes copy pixels exactly; otherwise linear filtering smooths the stretch. Depth is
    // not copied.
    glBlitFramebuffer(0, 0, width_, height_, 0, 0, targetWidth, targetHeight, GL_COLOR_BUFFER_BIT,
                      sameSize ? GL_NEAREST : GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace Velmora
