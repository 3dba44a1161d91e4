/*
 * Holds the GLSL sources for drawing meshes and builds them into one program. The constructor
 * compiles both stages, links them and then looks up the uniform locations, throwing at the first
 * stage that fails. At draw time the vertex stage passes camera-space positions and normals to the
 * fragment stage, which scales the colour by ambient plus diffuse light. With an ambient of 0.2
 * and a normal 60 degrees from the light, diffuse is 0.5 and the factor is 0.2 + 0.8 * 0.5 = 0.6.
 * Normals with a squared length of 1e-12 or less leave the colour unlit.
 */
#include "platform/gl/MeshShader.h"

#include <stdexcept>
#include <string>

#include "platform/gl/MeshCache.h"

namespace Velmora {
namespace {

// The layout locations must equal the MeshAttribute values, because MeshCache uploads to those
// slots. Normals use the inverse transpose of the model-view matrix so that they stay
// perpendicular to surfaces under non-uniform scaling; the fragment stage normalizes them again,
// as interpolation changes their length.
constexpr const char* kVertexSource = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
layout(location = 3) in vec4 aColor;
uniform mat4 uModel;
uniform mat4 uView;
uniform mat4 uProjection;
uniform mat3 uNormalMatrix;  // model-view, inverse transposed
out vec3 vViewPosition;
out vec3 vViewNormal;
out vec2 vUv;
out vec4 vColor;
void main() {
    vec4 viewPosition = uView * uModel * vec4(aPosition, 1.0);
    vViewPosition = viewPosition.xyz;
    vViewNormal = uNormalMatrix * aNormal;
    vUv = aUv;
    vColor = aColor;
    gl_Position = uProjection * viewPosition;
}
)";

// Lighting is done in camera space (left-handed, +z forward) with a light fixed to the viewer, so
// objects placed on a marker in any pose show their visible faces lit. The normal is turned
// towards the viewer first: faces are never culled, and mirrored transforms flip normals.
constexpr const char* kFragmentSource = R"(#version 330 core
in vec3 vViewPosition;
in vec3 vViewNormal;
in vec2 vUv;
in vec4 vColor;
uniform vec4 uColor;
uniform bool uLit;
uniform bool uTextured;
uniform sampler2D uTexture;
uniform vec3 uLightDirection;  // towards the light, camera space, unit length
uniform float uAmbient;
uniform bool uOrthographic;
out vec4 fragColor;
void main() {
    vec4 color = vColor * uColor;
    if (uTextured) color *= texture(uTexture, vUv);
    if (uLit && dot(vViewNormal, vViewNormal) > 1e-12) {
        vec3 normal = normalize(vViewNormal);
        vec3 towardsViewer = uOrthographic ? vec3(0.0, 0.0, -1.0) : -vViewPosition;
        if (dot(normal, towardsViewer) < 0.0) normal = -normal;
        float diffuse = max(dot(normal, uLightDirection), 0.0);
        color.rgb *= uAmbient + (1.0 - uAmbient) * diffuse;
    }
    fragColor = color;
}
)";

// Compile errors do not surface by themselves in GL, so the status is queried and the info log,
// cut to 2047 characters, goes into the exception.
GlShader Compile(GLenum type, const char* source) {
    GlShader shader(glCreateShader(type));
    glShaderSource(shader.get(), 1, &source, nullptr);
    glCompileShader(shader.get());
    GLint ok = GL_FALSE;
    glGetShaderiv(shader.get(), GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[2048] = {};
        glGetShaderInfoLog(shader.get(), sizeof log, nullptr, log);
        throw std::runtime_error(std::string("mesh shader does not compile: ") + log);
    }
    return shader;
}

}  // namespace

MeshShader::MeshShader() {
    GlShader vertex = Compile(GL_VERTEX_SHADER, kVertexSource);
    GlShader fragment = Compile(GL_FRAGMENT_SHADER, kFragmentSource);
    program_ = GlProgram(glCreateProgram());
    glAttachShader(program_.get(), vertex.get());
    glAttachShader(program_.get(), fragment.get());
    // Attribute bindings take effect at the next link, so these calls must come before
    // glLinkProgram. They name the same slots as the layout qualifiers in the vertex source.
    glBindAttribLocation(program_.get(), kPositionSlot, "aPosition");
    glBindAttribLocation(program_.get(), kNormalSlot, "aNormal");
    glBindAttribLocation(program_.get(), kUvSlot, "aUv");
    glBindAttribLocation(program_.get(), kColorSlot, "aColor");
    glLinkProgram(program_.get());
    GLint ok = GL_FALSE;
    glGetProgramiv(program_.get(), GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[2048] = {};
        glGetProgramInfoLog(program_.get(), sizeof log, nullptr, log);
        throw std::runtime_error(std::string("mesh shader does not link: ") + log);
    }
    // The linked program no longer needs the shader objects. While attached, a deleted shader
    // would linger until the program itself is deleted.
    glDetachShader(program_.get(), vertex.get());
    glDetachShader(program_.get(), fragment.get());

    // Locations exist only after a successful link. A name that is missing or was optimized out
    // gives -1, which the glUniform calls silently ignore, so a misspelt name here shows up as a
    // uniform that never changes rather than as an error.
    const GLuint p = program_.get();
    model = glGetUniformLocation(p, "uModel");
    view = glGetUniformLocation(p, "uView");
    projection = glGetUniformLocation(p, "uProjection");
    normalMatrix = glGetUniformLocation(p, "uNormalMatrix");
    color = glGetUniformLocation(p, "uColor");
    lit = glGetUniformLocation(p, "uLit");
    textured = glGetUniformLocation(p, "uTextured");
    texture = glGetUniformLocation(p, "uTexture");
    lightDirection = glGetUniformLocation(p, "uLightDirection");
    ambient = glGetUniformLocation(p, "uAmbient");
    orthographic = glGetUniformLocation(p, "uOrthographic");
}

}  // namespace Velmora
