#pragma once
// The headless backend: an offscreen EGL context (no display, no GPU), the GL renderer drawing
// into its framebuffer at a fixed size, the same ImGui UI as the window, scripted button presses
// and PNG screenshots. What it lacks: pointer and keyboard input (presses are scripted by label).
//
// Scene time is the engine's clock: build the engine with a SteppedClock (its default) and every
// frame advances by the same step, so runs are repeatable pixel for pixel, UI included.
//
// Lifetime: the engine must outlive the backend. While it exists the backend is the engine's
// renderer (the previous one is put back on destruction). Several backends may coexist (each with
// its own engine); each makes its context current whenever it renders or reads.
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/gl/GlRenderer.h"
#include "platform/gl/ImGuiUi.h"
#include "platform/headless/EglContext.h"
#include "platform/headless/ScriptedPress.h"

namespace Velmora {

class Engine;

class HeadlessBackend {
public:
    // Sets engine.screen() to width x height pixels (orientation unchanged). Throws
    // std::invalid_argument for a non-positive size, std::runtime_error when no offscreen context
    // can be made.
    HeadlessBackend(Engine& engine, int width, int height);
    ~HeadlessBackend();
    HeadlessBackend(const HeadlessBackend&) = delete;
    HeadlessBackend& operator=(const HeadlessBackend&) = delete;

    // Steps `count` frames (fewer if the engine is asked to quit). Before frame k (0-based, counted
    // from this call) the presses scheduled for k are posted as ButtonPressEvents, in the order
    // given; a label that no active button has at that moment stops the run with
    // std::runtime_error naming the label, the frame and the buttons on screen. Throws
    // std::invalid_argument, before stepping anything, for a negative count or a press frame
    // outside 0 .. count - 1.
    void RunFrames(int count, const std::vector<ScriptedPress>& presses = {});

    // The last frame as CV_8UC4 (bytes r, g, b, a), row 0 at the top. Throws std::logic_error
    // before the first frame.
    cv::Mat Screenshot() const;
    // Writes the last frame as a PNG file (whatever the file name's extension). Throws
    // std::runtime_error naming the path when it cannot be written.
    void SaveScreenshot(const std::string& path) const;

    GlRenderer& renderer() { return renderer_; }
    ImGuiUi& ui() { return ui_; }
    const EglContext& context() const { return context_; }

private:
    Engine& engine_;
    EglContext context_;  // first member with GL state: destroyed last
    GlRenderer renderer_;
    ImGuiUi ui_;
    Renderer* previousRenderer_ = nullptr;
};

}  // namespace Velmora
