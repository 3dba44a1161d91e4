#pragma once
// What the frame loop's render phase calls. Backends draw the scene (and the UI) however they can;
// the null renderer draws nothing, for tests of the engine and the screens.
#include "platform/Scene.h"
#include "platform/Screen.h"

namespace Velmora {

class Renderer {
public:
    virtual ~Renderer() = default;
    virtual void Render(const Scene& scene, const Screen& screen) = 0;
};

class NullRenderer : public Renderer {
public:
    void Render(const Scene&, const Screen&) override { ++frames_; }
    long frames() const { return frames_; }

private:
    long frames_ = 0;
};

}  // namespace Velmora
