#pragma once
// An offscreen OpenGL 3.3 core context on Mesa's surfaceless EGL platform: no display server, no
// GPU needed (Mesa falls back to its software rasteriser). The context is made current, with no
// surface, on the constructing thread; draw into your own framebuffer objects.
//
// Lifetime: everything that owns GL objects of this context must be destroyed before it. One
// context at a time per process: the EGL display is shared and terminated with the context.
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
    // Terminates the display even when the constructor fails after initialising it.
    class Display {
    public:
        Display();
        ~Display();
        Display(const Display&) = delete;
        Display& operator=(const Display&) = delete;
        EGLDisplay get() const { return display_; }

    private:
        EGLDisplay display_ = EGL_NO_DISPLAY;
    };

    Display display_;
    EGLContext context_ = EGL_NO_CONTEXT;
};

}  // namespace Velmora
