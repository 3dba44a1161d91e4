/*
 * Shows an engine's frames in an SDL window and feeds the window's events back to the engine. Each
 * pass of the loop waits for the frame's turn, drains the SDL events and steps the engine. The
 * engine's renderer service points at presenter_, which hands the frame to Present: it is drawn
 * offscreen, copied to the window and swapped in. Pointer positions are converted from window
 * coordinates to pixels with the stored drawable size, so OnResize has to keep that size up to
 * date.
 */
#include "platform/sdl/SdlBackend.h"

#include <SDL_syswm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/Engine.h"
#include "platform/Input.h"
#include "platform/gl/PngFile.h"

namespace Velmora {
namespace {

Engine& CheckSize(Engine& engine, int width, int height) {
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("window size must be positive, got " + std::to_string(width) +
                                    " x " + std::to_string(height));
    }
    return engine;
}

SDL_Window* OpenWindow(int width, int height, const std::string& title) {
    // SDL reads these attributes when the window and the context are created, so they have to be
    // set before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The scene is drawn offscreen with its own depth buffer; the window only receives a blit.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    // A click on an unfocused window should still press the button under it.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_Window* window = SDL_CreateWindow(
        title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
        SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window == nullptr) {
        throw std::runtime_error(std::string("cannot open the window: ") + SDL_GetError());
    }
    return window;
}

SDL_GLContext CreateContext(SDL_Window* window) {
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        throw std::runtime_error(std::string("cannot create an OpenGL 3.3 core context: ") +
                                 SDL_GetError());
    }
    // Vsync paces the loop at the display's rate; without it the loop just runs free.
    if (SDL_GL_SetSwapInterval(1) != 0) SDL_GL_SetSwapInterval(0);
    return context;
}

// Keycodes follow the keyboard layout, so SDLK_w is the key that types w, wherever it sits.
// Unlisted keys become Key::Other and still reach the engine.
Key TranslateKey(SDL_Keycode key) {
    switch (key) {
        case SDLK_ESCAPE:
            return Key::Escape;
        case SDLK_LEFT:
            return Key::Left;
        case SDLK_RIGHT:
            return Key::Right;
        case SDLK_UP:
            return Key::Up;
        case SDLK_DOWN:
            return Key::Down;
        case SDLK_PAGEUP:
            return Key::PageUp;
        case SDLK_PAGEDOWN:
            return Key::PageDown;
        case SDLK_SPACE:
            return Key::Space;
        case SDLK_TAB:
            return Key::Tab;
        case SDLK_o:
            return Key::O;
        case SDLK_r:
            return Key::R;
        case SDLK_w:
            return Key::W;
        case SDLK_a:
            return Key::A;
        case SDLK_s:
            return Key::S;
        case SDLK_d:
            return Key::D;
        case SDLK_q:
            return Key::Q;
        case SDLK_e:
            return Key::E;
        default:
            return Key::Other;
    }
}

// SDL's button numbers to ImGui's: left 0, right 1, middle 2.
int UiButton(Uint8 button) {
    switch (button) {
        case SDL_BUTTON_LEFT:
            return 0;
        case SDL_BUTTON_RIGHT:
            return 1;
        case SDL_BUTTON_MIDDLE:
            return 2;
        default:
            return -1;
    }
}

// Seconds on the steady clock.
double SteadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string SdlDisplayProblem() {
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const bool driverAsked = asked != nullptr && *asked != '\0';
    // Checked first: probing for a display that is not there makes libraries print to stderr.
    if (!driverAsked && SDL_getenv("DISPLAY") == nullptr &&
        SDL_getenv("WAYLAND_DISPLAY") == nullptr) {
        return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    }
    // The name is copied into a string because it is compared after video has gone out of scope.
    std::string driver;
    try {
        const SdlSubsystem video(SDL_INIT_VIDEO);
        const char* current = SDL_GetCurrentVideoDriver();
        driver = current ? current : "";
    } catch (const std::runtime_error&) {
        return std::string("no display could be opened (") + SDL_GetError() + ")";
    }
    // A display variable may be set while nothing answers there, and SDL can then fall back to a
    // driver that shows nothing. The same driver asked for by name is accepted.
    if ((driver == "offscreen" || driver == "dummy") && !driverAsked) {
        return "no display could be opened (only SDL's " + driver + " driver started)";
    }
    return {};
}

void SdlBackend::Presenter::Render(const Scene& scene, const Screen& screen) {
    backend_.Present(scene, screen);
}

// Members are built in declaration order: video, window, context, then the renderer and UI, for
// which SDL has left the new context current. Teardown runs the other way round, as does the
// unwinding when a step throws.
SdlBackend::SdlBackend(Engine& engine, int width, int height, const std::string& title)
    : engine_(CheckSize(engine, width, height)),
      video_(SDL_INIT_VIDEO),
      window_(OpenWindow(width, height, title), SDL_DestroyWindow),
      glContext_(CreateContext(window_.get()), SDL_GL_DeleteContext),
      ui_(engine),
      presenter_(*this),
      orientation_(engine.screen().orientation) {
    SDL_GL_GetDrawableSize(window_.get(), &drawableWidth_, &drawableHeight_);
    engine_.screen().width = drawableWidth_;
    engine_.screen().height = drawableHeight_;
    renderer_.overlay = [this](const Scene& scene, const Screen& screen) {
        ui_.Draw(scene, screen);
    };
    previousRenderer_ = engine_.services().renderer;
    engine_.services().renderer = &presenter_;
}

SdlBackend::~SdlBackend() {
    if (engine_.services().renderer == &presenter_) engine_.services().renderer = previousRenderer_;
}

void SdlBackend::Run() {
    // Waiting comes before reading events, so input that arrives during the sleep still counts for
    // the coming frame.
    engine_.RunUntilQuit([this] {
        Pace();
        PumpEvents();
    });
}

void SdlBackend::RunFrames(int count) {
    for (int i = 0; i < count && !engine_.quitRequested(); ++i) {
        Pace();
        PumpEvents();
        engine_.Step();
    }
}

void SdlBackend::Pace() {
    // maxFramesPerSecond is public and may change between frames, so it is compared each time and
    // a new pacer is made when it differs. Negative values are compared as 0, which means no cap.
    if (pacer_.fps() != std::max(maxFramesPerSecond, 0.0)) pacer_ = FramePacer(maxFramesPerSecond);
    const double wait = pacer_.WaitBeforeFrame(SteadyNow());
    if (wait > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

void SdlBackend::PumpEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) HandleEvent(event);
}

void SdlBackend::HandleEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            engine_.PostInput(QuitEvent{});
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) OnResize();
            if (event.window.event == SDL_WINDOWEVENT_LEAVE) ui_.SetMouseOutside();
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) engine_.PostInput(QuitEvent{});
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            if (event.key.repeat != 0) break;
            const bool pressed = event.type == SDL_KEYDOWN;
            const Key key = TranslateKey(event.key.keysym.sym);
            if (pressed && key == Key::O) TurnDevice();
            engine_.PostInput(KeyEvent{key, pressed});
            if (pressed && key == Key::Escape) engine_.PostInput(QuitEvent{});
            break;
        }
        case SDL_MOUSEMOTION: {
            float x = 0, y = 0;
            PointerTo(event.motion.x, event.motion.y, x, y);
            // The UI is told the position before it is asked whether it wants the pointer; the
            // engine gets the move if it does not.
            ui_.SetMousePosition(x, y);
            if (!ui_.WantsMouse()) {
                float dx = 0, dy = 0;
                // PointerTo scales without an offset, so it serves for distances as well as
                // positions.
                PointerTo(event.motion.xrel, event.motion.yrel, dx, dy);
                engine_.PostInput(MouseMoveEvent{x, y, dx, dy, leftDown_, rightDown_});
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            const bool down = event.type == SDL_MOUSEBUTTONDOWN;
            float x = 0, y = 0;
            PointerTo(event.button.x, event.button.y, x, y);
            ui_.SetMousePosition(x, y);
            ui_.SetMouseButton(UiButton(event.button.button), down);
            // Tracked over the UI too, so a release there clears the flag and the next
            // MouseMoveEvent does not report a button still held. Away from the UI, the change
            // reaches the engine as a move of zero length.
            if (event.button.button == SDL_BUTTON_LEFT) leftDown_ = down;
            if (event.button.button == SDL_BUTTON_RIGHT) rightDown_ = down;
            if (!ui_.WantsMouse()) {
                engine_.PostInput(MouseMoveEvent{x, y, 0.0f, 0.0f, leftDown_, rightDown_});
            }
            break;
        }
        case SDL_MOUSEWHEEL:
            ui_.AddMouseWheel(static_cast<float>(event.wheel.y));
            break;
        default:
            break;
    }
}

void SdlBackend::PointerTo(int windowX, int windowY, float& x, float& y) const {
    // Window coordinates are points; the screen is in pixels (they differ on high-DPI displays).
    int w = 0, h = 0;
    // With a window 800 points wide and 1600 drawable pixels the scale is 2, so x 100 becomes 200.
    // A window size of zero gives scale 1 instead of a division by zero.
    SDL_GetWindowSize(window_.get(), &w, &h);
    x = static_cast<float>(windowX) * (w > 0 ? static_cast<float>(drawableWidth_) / w : 1.0f);
    y = static_cast<float>(windowY) * (h > 0 ? static_cast<float>(drawableHeight_) / h : 1.0f);
}

void SdlBackend::OnResize() {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_.get(), &w, &h);
    if (w <= 0 || h <= 0) return;  // minimised: keep the last real size
    const bool changed = w != drawableWidth_ || h != drawableHeight_;
    drawableWidth_ = w;
    drawableHeight_ = h;
    // The engine's orientation may have been changed elsewhere, so it is taken over before the new
    // one is derived from the size.
    orientation_.Set(engine_.screen().orientation);
    engine_.screen().orientation = orientation_.ForSize(w, h);
    // TurnDevice calls OnResize directly and SDL may report the same size again later; the
    // comparison keeps that from posting a second ResizeEvent.
    if (changed) engine_.PostInput(ResizeEvent{w, h});
}

void SdlBackend::TurnDevice() {
    orientation_.Set(engine_.screen().orientation);
    const ScreenOrientation turned = orientation_.Turn();
    engine_.screen().orientation = turned;
    int w = 0, h = 0;
    SDL_GetWindowSize(window_.get(), &w, &h);
    // The sides are swapped when the window's shape disagrees with the orientation: 800 x 600
    // turned to portrait becomes 600 x 800, while a window already taller than wide stays as it
    // is.
    if (IsPortrait(turned) != (h > w)) {
        // The turned window stays within the display's usable area, frame included.
        WindowSize size{h, w};
        SDL_Rect usable{};
        const int display = SDL_GetWindowDisplayIndex(window_.get());
        if (display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0) {
            int top = 0, left = 0, bottom = 0, right = 0;
            SDL_GetWindowBordersSize(window_.get(), &top, &left, &bottom, &right);
            // The frame takes its share first: 1920 x 1080 usable, with borders of 1 left and
            // right and a title bar of 30, leaves 1918 x 1050.
            size = FitWithin(h, w, usable.w - left - right, usable.h - top - bottom);
            int x = 0, y = 0;
            SDL_GetWindowPosition(window_.get(), &x, &y);
            // std::clamp is undefined when high is below low, which happens when the window does
            // not fit; it then goes to the left or top edge.
            auto into = [](int v, int low, int high) {
                return high < low ? low : std::clamp(v, low, high);
            };
            // The position is that of the content, so the left border is added: with 1920 usable
            // from 0, borders of 1 and a width of 600, x stays within 1 to 1319.
            x = into(x, usable.x + left, usable.x + usable.w - right - size.width);
            y = into(y, usable.y + top, usable.y + usable.h - bottom - size.height);
            SDL_SetWindowPosition(window_.get(), x, y);
        }
        SDL_SetWindowSize(window_.get(), size.width, size.height);
        // Take the new size at once when the window system already applied it, so the screen's
        // size and orientation change in the same frame.
        OnResize();
    }
}

void SdlBackend::Present(const Scene& scene, const Screen& screen) {
    renderer_.Render(scene, screen);
    // The size is asked for afresh, since the window may have changed after the last event was
    // handled.
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_.get(), &w, &h);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, w, h);
    // A scissor box left on by earlier drawing would clip both the clear and the blit.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    renderer_.BlitTo(0, w, h);
    SDL_GL_SwapWindow(window_.get());
}

// Reads the offscreen frame rather than the window, whose back buffer is undefined after a swap.
cv::Mat SdlBackend::Screenshot() const { return renderer_.ReadPixels(); }

void SdlBackend::SaveScreenshot(const std::string& path) const { WritePng(Screenshot(), path); }

unsigned long SdlBackend::X11WindowId() const {
    SDL_SysWMinfo info;
    // SDL uses the version to learn which struct layout the caller was built with, so it has to be
    // filled in before the call.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_.get(), &info) != SDL_TRUE) return 0;
    // info.info is a union, and its x11 part holds a window id under the X11 driver alone.
    if (info.subsystem != SDL_SYSWM_X11) return 0;
    return static_cast<unsigned long>(info.info.x11.window);
}

}  // namespace Velmora
