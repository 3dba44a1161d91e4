/*
 * Ties the lifetime of an OpenGL object name to a C++ object. The function that deletes the name
 * is a template argument, so buffers, textures, programs and the rest get distinct types that
 * cannot be assigned to one another. Id 0 means that nothing is owned: default construction,
 * moving from a handle and reset() lead to it, and deletion skips it. The Make functions generate
 * one name and wrap it at once; shader and program ids enter through the explicit constructor.
 */
#pragma once
// Owning handles for OpenGL objects (RAII). Each deletes its object when destroyed or reset, so
// the GL context that created it must be current then: owners destroy their handles before the
// context goes away. Handles move, never copy.
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES
#endif
#include <GL/glcorearb.h>

#include <utility>

namespace Velmora {

template <void (*Delete)(GLuint)>
class GlHandle {
public:
    GlHandle() = default;
    // Takes ownership of the id; a second handle built from the same id would delete the object
    // twice.
    explicit GlHandle(GLuint id) : id_(id) {}
    ~GlHandle() { reset(); }
    GlHandle(GlHandle&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    GlHandle& operator=(GlHandle&& other) noexcept {
        // Without this test a self-move would delete the handle's own object and leave it empty.
        if (this != &other) {
            reset();
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    GlHandle(const GlHandle&) = delete;
    GlHandle& operator=(const GlHandle&) = delete;

    GLuint get() const { return id_; }
    explicit operator bool() const { return id_ != 0; }
    void reset() {
        if (id_ != 0) Delete(id_);
        id_ = 0;
    }

private:
    GLuint id_ = 0;
};

namespace gldetail {
inline void DeleteBuffer(GLuint id) { glDeleteBuffers(1, &id); }
inline void DeleteVertexArray(GLuint id) { glDeleteVertexArrays(1, &id); }
inline void DeleteTexture(GLuint id) { glDeleteTextures(1, &id); }
inline void DeleteFramebuffer(GLuint id) { glDeleteFramebuffers(1, &id); }
inline void DeleteRenderbuffer(GLuint id) { glDeleteRenderbuffers(1, &id); }
inline void DeleteShader(GLuint id) { glDeleteShader(id); }
inline void DeleteProgram(GLuint id) { glDeleteProgram(id); }
}  // namespace gldetail

using GlBuffer = GlHandle<gldetail::DeleteBuffer>;
using GlVertexArray = GlHandle<gldetail::DeleteVertexArray>;
using GlTexture = GlHandle<gldetail::DeleteTexture>;
using GlFramebuffer = GlHandle<gldetail::DeleteFramebuffer>;
using GlRenderbuffer = GlHandle<gldetail::DeleteRenderbuffer>;
using GlShader = GlHandle<gldetail::DeleteShader>;
using GlProgram = GlHandle<gldetail::DeleteProgram>;

// glGenBuffers only reserves a name; the buffer itself comes into being when the name is first
// bound.
inline GlBuffer MakeGlBuffer() {
    GLuint id = 0;
    glGenBuffers(1, &id);
    return GlBuffer(id);
}
inline GlVertexArray MakeGlVertexArray() {
    GLuint id = 0;
    glGenVertexArrays(1, &id);
    return GlVertexArray(id);
}
inline GlTexture MakeGlTexture() {
    GLuint id = 0;
    glGenTextures(1, &id);
    return GlTexture(id);
}
inline GlFramebuffer MakeGlFramebuffer() {
    GLuint id = 0;
    glGenFramebuffers(1, &id);
    return GlFramebuffer(id);
}
inline GlRenderbuffer MakeGlRenderbuffer() {
    GLuint id = 0;
    glGenRenderbuffers(1, &id);
    return GlRenderbuffer(id);
}

}  // namespace Velmora
