#pragma once
// The OpenGL 3.3 core renderer, the same for windows and offscreen runs. Every frame is drawn into
// its own framebuffer (OffscreenFramebuffer): the window backend blits it to the screen, the
// headless backend reads it back.
//
// A frame: clear to opaque black; then every Camera on an object active in the hierarchy, in
// increasing depth (hierarchy order among equal depths): SolidColor clears colour and depth,
// DepthOnly clears depth only; the camera draws every MeshRenderer on an active object whose layer
// bit is in its cullingMask, with model = LocalToWorldMatrix, view = WorldToCameraMatrix and
// projection = ProjectionMatrix(screen aspect). Depth test on, no face culling (so mirrored and
// left-handed transforms never lose faces), alpha blending on. Then `overlay` (the UI) draws into
// the same framebuffer.
//
// Lifetime: construct, use and destroy it with one OpenGL 3.3 core context current (the backend
// that owns the context owns the renderer, and destroys the renderer first). GPU copies of meshes
// and textures are cached and released once the mesh or texture no longer exists.
#include <cstddef>
#include <cstdint>
#include <functional>

#include <opencv2/core.hpp>

#include "platform/Math.h"
#include "platform/Renderer.h"
#include "platform/gl/MeshCache.h"
#include "platform/gl/MeshShader.h"
#include "platform/gl/OffscreenFramebuffer.h"
#include "platform/gl/TextureCache.h"

namespace Velmora {

class Camera;
class MeshRenderer;

class GlRenderer : public Renderer {
public:
    // Towards the light in camera space (x right, y up, z forward): above, left of and behind the
    // viewer, so the faces a camera sees are lit whatever the object's pose. Normalised when used.
    Vec3 lightDirection{-0.4f, 0.6f, -1.0f};
    float ambient = 0.4f;    // share of a lit colour that needs no light, 0..1
    float lineWidth = 2.0f;  // pixels, for line meshes; clamped to what GL supports
    // Runs after the cameras with the frame's framebuffer bound and the viewport set to the whole
    // screen; the UI draws here so screenshots and windows show it. May be empty.
    std::function<void(const Scene&, const Screen&)> overlay;

    // Throws std::runtime_error when the shaders do not build.
    GlRenderer();

    // Draws one frame at screen.width x screen.height pixels. Throws std::invalid_argument for a
    // size GL cannot allocate and for scene configuration errors (a layer outside 0..31, mesh data
    // that does not add up, a texture larger than GL allows, a camera whose projection would be
    // degenerate), naming the object.
    void Render(const Scene& scene, const Screen& screen) override;

    bool hasFrame() const { return hasFrame_; }
    // The last frame as CV_8UC4 (bytes r, g, b, a), row 0 at the top. Throws std::logic_error
    // before the first frame.
    cv::Mat ReadPixels() const;
    // Copies the last frame into framebuffer `target` (0: the window), stretched to width x height.
    void BlitTo(GLuint target, int width, int height) const;
    const OffscreenFramebuffer& framebuffer() const { return framebuffer_; }

    std::size_t cachedMeshCount() const { return meshes_.size(); }
    std::size_t cachedTextureCount() const { return textures_.size(); }
    std::uint64_t textureUploads() const { return textures_.uploads(); }

private:
    void DrawCamera(const Camera& camera, const Screen& screen);
    void Draw(const MeshRenderer& renderer, const Mat4& view);

    OffscreenFramebuffer framebuffer_;
    MeshShader shader_;
    MeshCache meshes_;
    TextureCache textures_;
    std::vector<const Camera*> cameras_;          // this frame's, reused between frames
    std::vector<const MeshRenderer*> renderers_;  // this frame's, in hierarchy order
    float maxLineWidth_ = 1.0f;
    bool hasFrame_ = false;
};

}  // namespace Velmora
