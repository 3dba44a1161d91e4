#pragma once
// The one program every mesh is drawn with: per-vertex colour times material colour, optionally
// times a texture, optionally lit by a directional light plus ambient. Needs the GL context
// current.
#include "platform/gl/GlObjects.h"

namespace Velmora {

class MeshShader {
public:
    // Compiles and links; throws std::runtime_error with the GL info log on failure.
    MeshShader();

    void Use() const { glUseProgram(program_.get()); }

    // Uniform locations.
    GLint model = -1, view = -1, projection = -1, normalMatrix = -1;
    GLint color = -1, lit = -1, textured = -1, texture = -1;
    GLint lightDirection = -1, ambient = -1, orthographic = -1;

private:
    GlProgram program_;
};

}  // namespace Velmora
