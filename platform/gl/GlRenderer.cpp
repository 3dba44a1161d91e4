/*
 * Turns a scene into one finished picture in the renderer's own framebuffer. Render resets the GL
 * state, gathers the active cameras and mesh renderers in one walk of the hierarchy, and lets
 * DrawCamera run over the shared renderer list once per camera; Draw then fetches the GPU copies
 * from the caches and issues the call. View-level uniforms are set per camera and object-level
 * ones per draw, so the shader must stay in use until the last camera is done. Bad scene settings
 * surface as exceptions that name the object, GL failures as one exception at the end of the
 * frame.
 */
#include "platform/gl/GlRenderer.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <glm/gtc/type_ptr.hpp>

#include "platform/Camera.h"
#include "platform/MeshRenderer.h"
#include "platform/Scene.h"
#include "platform/SceneObject.h"

namespace Velmora {
namespace {

// Active objects only: an inactive object hides its whole subtree.
void Collect(const SceneObject& object, std::vector<const Camera*>& cameras,
             std::vector<const MeshRenderer*>& renderers) {
    if (!object.activeSelf()) return;
    for (const auto& component : object.components()) {
        if (auto* camera = dynamic_cast<const Camera*>(component.get())) cameras.push_back(camera);
        if (auto* renderer = dynamic_cast<const MeshRenderer*>(component.get())) {
            renderers.push_back(renderer);
        }
    }
    // Parents come before their children and siblings keep their order, which is the hierarchy
    // order that the stable sort by depth in Render then preserves among equal depths.
    for (const auto& child : object.children()) Collect(*child, cameras, renderers);
}

// GL reports failures (out of memory, a lost context) only through its error flags; a frame
// drawn after one is not to be trusted, so say so instead of showing it silently.
void CheckGlErrors() {
    std::string codes;
    GLenum error = glGetError();
    // GL can hold several flags, and each glGetError call returns and clears one. The limit of 16
    // ends the loop even if errors keep coming.
    for (int i = 0; i < 16 && error != GL_NO_ERROR; ++i, error = glGetError()) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", error);
        codes += codes.empty() ? code : std::string(", ") + code;
        if (error == GL_CONTEXT_LOST) break;  // the flag stays set
    }
    if (!codes.empty()) {
        throw std::runtime_error("OpenGL reported errors while rendering: " + codes);
    }
}

// A projection from these would be degenerate or non-finite and draw nothing, or garbage.
void CheckCamera(const Camera& camera) {
    std::string problem;
    // Written as a negated comparison so that NaN, for which the comparison is false, is rejected
    // too.
    if (camera.orthographic && !(camera.orthographicSize > 0.0f)) {
        problem =
            "orthographicSize " + std::to_string(camera.orthographicSize) + " is not positive";
    } else if (!camera.orthographic &&
               !(camera.fieldOfView > 0.0f && camera.fieldOfView < 180.0f)) {
        problem =
            "fieldOfView " + std::to_string(camera.fieldOfView) + " is outside (0, 180) degrees";
    } else if (!camera.orthographic && !(camera.nearClipPlane > 0.0f)) {
        // Checked for perspective only: that projection divides by depth, while an orthographic
        // one may start at zero or behind the camera.
        problem = "nearClipPlane " + std::to_string(camera.nearClipPlane) + " is not positive";
    } else if (!(camera.farClipPlane > camera.nearClipPlane)) {
        problem = "farClipPlane " + std::to_string(camera.farClipPlane) +
                  " is not beyond nearClipPlane " + std::to_string(camera.nearClipPlane);
    }
    if (!problem.empty()) {
        throw std::invalid_argument("Camera on '" + camera.object().name() + "': " + problem);
    }
}

}  // namespace

GlRenderer::GlRenderer() {
    GLfloat range[2] = {1.0f, 1.0f};
    glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, range);
    maxLineWidth_ = std::max(1.0f, range[1]);
}

void GlRenderer::Render(const Scene& scene, const Screen& screen) {
    // Flags raised outside this renderer are not this frame's doing.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    framebuffer_.Resize(screen.width, screen.height);
    framebuffer_.Bind();
    // The state is set anew each frame because the overlay or other users of the context may have
    // changed it. Scissor test and write masks also limit glClear, so they must be put right
    // before the clear below.
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Alpha uses GL_ONE for the source so that an opaque target stays opaque: drawing alpha 0.5
    // over 1 gives 0.5 + 1 * 0.5 = 1, where GL_SRC_ALPHA would give 0.25 + 0.5 = 0.75.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // An exception in an earlier frame skips the clearing at the end, so stale pointers may still
    // be here.
    cameras_.clear();
    renderers_.clear();
    for (const auto& root : scene.roots()) Collect(*root, cameras_, renderers_);
    std::stable_sort(cameras_.begin(), cameras_.end(),
                     [](const Camera* a, const Camera* b) { return a->depth < b->depth; });

    shader_.Use();
    glUniform1i(shader_.texture, 0);
    glUniform1f(shader_.ambient, std::clamp(ambient, 0.0f, 1.0f));
    // A zero vector cannot be normalised; the light then shines from straight behind the viewer.
    const float lightLength = glm::length(lightDirection);
    const Vec3 light = lightLength > 0.0f ? lightDirection / lightLength : Vec3(0.0f, 0.0f, -1.0f);
    glUniform3fv(shader_.lightDirection, 1, glm::value_ptr(light));
    for (const Camera* camera : cameras_) DrawCamera(*camera, screen);
    glBindVertexArray(0);
    glUseProgram(0);

    if (overlay) {
        framebuffer_.Bind();
        overlay(scene, screen);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    cameras_.clear();
    renderers_.clear();
    meshes_.ReleaseUnused();
    textures_.ReleaseUnused();
    hasFrame_ = true;
    CheckGlErrors();
}

void GlRenderer::DrawCamera(const Camera& camera, const Screen& screen) {
    CheckCamera(camera);
    if (camera.clearFlags == CameraClear::SolidColor) {
        const Vec4& c = camera.backgroundColor;
        glClearColor(c.r, c.g, c.b, c.a);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else {
        // Keeps the colours of the cameras drawn before but lets this one draw over them, whatever
        // their depths were.
        glClear(GL_DEPTH_BUFFER_BIT);
    }
    const Mat4 view = camera.WorldToCameraMatrix();
    const Mat4 projection = camera.ProjectionMatrix(screen.aspect());
    glUniformMatrix4fv(shader_.view, 1, GL_FALSE, glm::value_ptr(view));
    glUniformMatrix4fv(shader_.projection, 1, GL_FALSE, glm::value_ptr(projection));
    glUniform1i(shader_.orthographic, camera.orthographic ? 1 : 0);
    for (const MeshRenderer* renderer : renderers_) {
        const int layer = renderer->layer;
        // Tested before the shift below, which is undefined for a negative count or one above 31.
        // Layer 3, for example, tests mask bit 1 << 3 = 8.
        if (layer < 0 || layer > 31) {
            throw std::invalid_argument("MeshRenderer on '" + renderer->object().name() +
                                        "' has layer " + std::to_string(layer) +
                                        "; layers are 0 to 31");
        }
        if ((camera.cullingMask & (1u << layer)) == 0 || !renderer->mesh) continue;
        Draw(*renderer, view);
    }
}

void GlRenderer::Draw(const MeshRenderer& renderer, const Mat4& view) {
    const GpuMesh* mesh = nullptr;
    GLuint texture = 0;
    try {
        mesh = &meshes_.Get(renderer.mesh);
        if (renderer.material.mainTexture) texture = textures_.Get(renderer.material.mainTexture);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument("MeshRenderer on '" + renderer.object().name() +
                                    "': " + e.what());
    }
    if (mesh->count == 0) return;

    const Mat4 model = renderer.object().transform().LocalToWorldMatrix();
    // The inverse transpose keeps normals perpendicular to surfaces under uneven scaling: scaling
    // x by 2 turns the normal (1, 1, 0) into (0.5, 1, 0). The view is included so that normals end
    // up in camera space, where lightDirection is given.
    const glm::mat3 normalMatrix = glm::transpose(glm::inverse(glm::mat3(view * model)));
    glUniformMatrix4fv(shader_.model, 1, GL_FALSE, glm::value_ptr(model));
    glUniformMatrix3fv(shader_.normalMatrix, 1, GL_FALSE, glm::value_ptr(normalMatrix));
    glUniform4fv(shader_.color, 1, glm::value_ptr(renderer.material.color));
    glUniform1i(shader_.lit, renderer.material.lit ? 1 : 0);
    glUniform1i(shader_.textured, texture != 0 ? 1 : 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);

    // Attributes a mesh lacks read these constants (context state, so set per draw).
    if (!mesh->hasNormals) glVertexAttrib3f(kNormalSlot, 0.0f, 0.0f, 0.0f);
    if (!mesh->hasUvs) glVertexAttrib2f(kUvSlot, 0.0f, 0.0f);
    if (!mesh->hasColors) glVertexAttrib4f(kColorSlot, 1.0f, 1.0f, 1.0f, 1.0f);
    if (mesh->mode == GL_LINES) glLineWidth(std::clamp(lineWidth, 1.0f, maxLineWidth_));

    glBindVertexArray(mesh->vertexArray.get());
    if (mesh->indexed) {
        // The indices come from the element buffer recorded in the vertex array; nullptr is a byte
        // offset of 0 into it.
        glDrawElements(mesh->mode, mesh->count, GL_UNSIGNED_INT, nullptr);
    } else {
        glDrawArrays(mesh->mode, 0, mesh->count);
    }
}

cv::Mat GlRenderer::ReadPixels() const {
    if (!hasFrame_) throw std::logic_error("GlRenderer::ReadPixels: no frame has been rendered");
    return framebuffer_.ReadPixels();
}

void GlRenderer::BlitTo(GLuint target, int width, int height) const {
    if (!hasFrame_) return;
    framebuffer_.BlitTo(target, width, height);
}

}  // namespace Velmora
