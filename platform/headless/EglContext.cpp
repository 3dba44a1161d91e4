/*
 * Makes an OpenGL 3.3 core context with no window or surface behind it. The constructor gets the
 * surfaceless display, picks a config, creates the context and makes it current on the calling
 * thread; a failed step ends in an exception. GL calls go to whichever context is current on the
 * thread, so code that uses several contexts calls MakeCurrent before touching GL.
 */
#include "platform/headless/EglContext.h"

#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/gl/GlObjects.h"

namespace Velmora {
namespace {

[[noreturn]] void Fail(const char* call) {
    // An EGL error prints as in 0x3003; even a full 32-bit value needs 10 characters and the
    // terminator, so 16 are enough.
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
    throw std::runtime_error(std::string("offscreen GL: ") + call + " failed (EGL error " + code +
                             ")");
}

// Matches whole words in the space-separated list. Looking for EGL_KHR_image in
// "EGL_KHR_image_base EGL_KHR_image", the hit at 0 is followed by '_' and is passed over, and the
// one at 19 is accepted.
bool HasExtension(const char* list, const char* name) {
    if (list == nullptr) return false;
    const std::size_t length = std::strlen(name);
    for (const char* p = std::strstr(list, name); p != nullptr; p = std::strstr(p + 1, name)) {
        const bool startsWord = p == list || p[-1] == ' ';
        const bool endsWord = p[length] == ' ' || p[length] == '\0';
        if (startsWord && endsWord) return true;
    }
    return false;
}

// The process' surfaceless display, initialised (again a no-op when it already is).
EGLDisplay SurfacelessDisplay() {
    // Client extensions are asked for before a display exists; an EGL that cannot answer returns
    // null, which HasExtension treats as an empty list.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        throw std::runtime_error(
            "offscreen GL: this EGL has no surfaceless platform (EGL_MESA_platform_surfaceless); "
            "install Mesa's EGL (libegl-mesa0)");
    }
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) Fail("eglGetProcAddress(eglGetPlatformDisplayEXT)");
    const EGLDisplay display =
        getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) Fail("eglGetPlatformDisplayEXT");
    EGLint major = 0, minor = 0;
    if (eglInitialize(display, &major, &minor) != EGL_TRUE) Fail("eglInitialize");
    return display;
}

}  // namespace

EglContext::EglContext() : display_(SurfacelessDisplay()) {
    const EGLDisplay display = display_;
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) Fail("eglBindAPI(EGL_OPENGL_API)");
    // EGL_SURFACE_TYPE defaults to window configs, so pbuffer is asked for explicitly, though no
    // pbuffer is created. The sizes of 8 are minimums.
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
                                       EGL_PBUFFER_BIT,
                                       EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_BIT,
                                       EGL_RED_SIZE,
                                       8,
                                       EGL_GREEN_SIZE,
                                       8,
                                       EGL_BLUE_SIZE,
                                       8,
                                       EGL_ALPHA_SIZE,
                                       8,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (eglChooseConfig(display, configAttributes, &config, 1, &count) != EGL_TRUE) {
        Fail("eglChooseConfig");
    }
    // eglChooseConfig succeeds even when nothing matches, so the count needs its own check.
    if (count < 1) throw std::runtime_error("offscreen GL: no RGBA8 OpenGL pbuffer config");
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        3,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    context_ = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context_ == EGL_NO_CONTEXT) Fail("eglCreateContext (OpenGL 3.3 core)");
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) != EGL_TRUE) {
        // The destructor does not run for an object whose constructor throws, so the context is
        // released here.
        eglDestroyContext(display, context_);
        context_ = EGL_NO_CONTEXT;
        Fail("eglMakeCurrent without a surface");
    }
}

EglContext::~EglContext() {
    // A different context that is current on this thread stays current. EGL puts off destroying a
    // context while it is current, hence the unbinding first.
    if (eglGetCurrentContext() == context_) {
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display_, context_);
}

void EglContext::MakeCurrent() const {
    if (eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) != EGL_TRUE) {
        Fail("eglMakeCurrent");
    }
}

std::string EglContext::Description() const {
    // glGetString reads the context current on this thread and returns null when there is none,
    // which shows as "?".
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return std::string(renderer ? renderer : "?") + ", OpenGL " + (version ? version : "?");
}

}  // namespace Velmora
