#pragma once
// The window backend over SDL2: a resizable window with an OpenGL 3.3 core context, the GL
// renderer's frame blitted to it at the display's rate (vsync) and at most maxFramesPerSecond
// (where there is no vsync, software GL and virtual displays, the loop would otherwise run flat
// out), the ImGui UI, and input translated into engine events.
//
// Input: keys become KeyEvents (repeats dropped); the pointer becomes MouseMoveEvents unless it is
// over the UI, whose buttons it drives; Escape and closing the window post a QuitEvent.
// Orientation: resizing sets the screen size (ResizeEvent) and the orientation from the window's
// aspect (WindowOrientation). The O key turns the virtual device a quarter turn: the backend sets
// engine.screen().orientation itself, swaps the window's width and height when the new
// orientation needs the other aspect (scaled down to stay within the display's usable area, so
// that the buttons stay reachable), and then posts KeyEvent{Key::O}, so listeners read the new
// orientation from the screen and must not turn it again.
// What it lacks: touch input, text entry, several windows.
//
// Lifetime: the engine must outlive the backend. While it exists the backend is the engine's
// renderer (the previous one is put back on destruction). Everything runs on the main thread.
#include <memory>
#include <string>

#include <SDL.h>
#include <opencv2/core.hpp>

#include "platform/FramePacer.h"
#include "platform/Renderer.h"
#include "platform/gl/GlRenderer.h"
#include "platform/gl/ImGuiUi.h"
#include "platform/sdl/SdlSubsystem.h"
#include "platform/sdl/WindowOrientation.h"

namespace Velmora {

class Engine;

// Why no window can be opened on this machine (no display: SDL's video would only start its
// offscreen or dummy driver, which nobody can see), or an empty string when one can. A driver
// asked for through SDL_VIDEODRIVER counts as a display.
std::string SdlDisplayProblem();

class SdlBackend {
public:
    // Opens the window at width x height screen coordinates and sets engine.screen() to its size in
    // pixels (the orientation is left as the engine has it until the window is resized or turned).
    // Throws std::invalid_argument for a non-positive size and std::runtime_error when SDL cannot
    // open a window or an OpenGL 3.3 core context.
    SdlBackend(Engine& engine, int width, int height, const std::string& title = "Velmora");
    ~SdlBackend();
    SdlBackend(const SdlBackend&) = delete;
    SdlBackend& operator=(const SdlBackend&) = delete;

    // Frames per second the loop may run at, at most; 0: no cap. Default 60. Lower saves CPU
    // (software GL renders every frame on the processor); higher suits fast displays.
    double maxFramesPerSecond = 60.0;

    // The frame loop: pumps events, steps the engine, presents; until the engine quits.
    void Run();
    // As Run, for at most `count` frames.
    void RunFrames(int count);
    // Turns pending window events into engine input and UI pointer state (Run does this before
    // every frame).
    void PumpEvents();

    // The last frame as CV_8UC4 (bytes r, g, b, a), row 0 at the top; throws std::logic_error
    // before the first frame.
    cv::Mat Screenshot() const;
    // Writes the last frame as PNG; throws std::runtime_error naming the path on failure.
    void SaveScreenshot(const std::string& path) const;

    GlRenderer& renderer() { return renderer_; }
    ImGuiUi& ui() { return ui_; }
    SDL_Window* window() const { return window_.get(); }
    // The native X11 window id (for tools that drive the window), 0 with another video driver.
    unsigned long X11WindowId() const;

private:
    // Draws the frame offscreen, then shows it: the engine's render phase calls this.
    class Presenter : public Renderer {
    public:
        explicit Presenter(SdlBackend& backend) : backend_(backend) {}
        void Render(const Scene& scene, const Screen& screen) override;

    private:
        SdlBackend& backend_;
    };

    void Present(const Scene& scene, const Screen& screen);
    void HandleEvent(const SDL_Event& event);
    void OnResize();
    void TurnDevice();
    // Waits until the next frame is due under maxFramesPerSecond.
    void Pace();
    void PointerTo(int windowX, int windowY, float& x, float& y) const;

    Engine& engine_;
    SdlSubsystem video_;
    std::unique_ptr<SDL_Window, void (*)(SDL_Window*)> window_;
    std::unique_ptr<void, void (*)(SDL_GLContext)> glContext_;
    GlRenderer renderer_;  // GL objects: after the context, so destroyed before it
    ImGuiUi ui_;
    Presenter presenter_;
    Renderer* previousRenderer_ = nullptr;
    WindowOrientation orientation_;
    FramePacer pacer_{0.0};
    int drawableWidth_ = 0, drawableHeight_ = 0;
    bool leftDown_ = false, rightDown_ = false;
};

}  // namespace Velmora
