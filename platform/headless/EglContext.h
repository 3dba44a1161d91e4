#pragma once
// An offscreen OpenGL 3.3 core context on Mesa's surfaceless EGL platform: no display server, no
// GPU needed (Mesa falls back to its software rasteriser). The context is made current, with no
// surface, on the constructing thread; draw into your own framebuffer objects.
//
// Lifetime: everything that owns GL objects of this context must be destroyed before it. The
// context is destroyed with this object. The EGL display behind it is one per process (EGL hands
// every caller the same one), so it is initialised on first use and left to the end of the
// process: terminating it would destroy other live contexts. Several contexts may coexist; each
// thread must make its own current.
#include <EGL/egl.h>

#include <string>

namespace Velmora {

class EglContext {
public:
    // Throws std::runtime_error naming the EGL call and error code when any step fails.
    EglContext();
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    void MakeCurrent() const;
    // GL_RENDERER and GL_VERSION, for logs.
    std::string Description() const;

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
};

}  // namespace Velmora
