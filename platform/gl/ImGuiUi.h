#pragma once
// The on-screen UI drawn with Dear ImGui, shared by the window and headless backends so buttons
// look the same in both: every ButtonPanel and TextPanel on an object active in the hierarchy.
// - Button panels sit in strips along their anchor's edge (several on one edge stack outwards in),
//   so they leave the picture's centre free; Center panels are menus in the middle of the screen.
// - Text panels fill the space the strips leave, scrollable, with their title. What the strips
//   cover is written to the engine's Screen::uiInsets every frame.
// - A button press posts ButtonPressEvent{label} to the engine; its handler runs in the input phase
//   of the next frame.
// Pointer input comes from the window backend (SetMouse...); the headless backend gives none.
// Time steps are the engine's frame deltas, so stepped runs give identical pixels every time.
//
// Lifetime: create, draw and destroy with the GL context current (it owns GL objects: the font
// texture and the UI shader). Each instance has its own ImGui context; it does not write imgui.ini.
#include <string>
#include <vector>

#include "platform/Scene.h"
#include "platform/Screen.h"

struct ImGuiContext;

namespace Velmora {

class Engine;

class ImGuiUi {
public:
    // Font size at a scale of 1, pixels.
    static constexpr float kFontSize = 24.0f;
    // UI scale; 0: from the screen, min(width, height) / 720 clamped to 0.6 .. 2.
    float scale = 0.0f;

    // Posts presses to `engine`, which must outlive this object. Throws std::runtime_error when the
    // ImGui GL backend cannot start.
    explicit ImGuiUi(Engine& engine);
    ~ImGuiUi();
    ImGuiUi(const ImGuiUi&) = delete;
    ImGuiUi& operator=(const ImGuiUi&) = delete;

    // Builds and draws one UI frame into the bound framebuffer (use as GlRenderer::overlay).
    void Draw(const Scene& scene, const Screen& screen);

    // Pointer input for the next Draw, in screen pixels from the top-left. A press and release
    // between two frames still counts as a click.
    void SetMousePosition(float x, float y);
    void SetMouseOutside();
    void SetMouseButton(int button, bool down);  // 0 left, 1 right, 2 middle
    void AddMouseWheel(float steps);             // positive: away from the user (scroll up)
    // The pointer was over the UI in the last frame (window backends keep such input from the
    // scene).
    bool WantsMouse() const { return wantsMouse_; }

    // Where the last frame drew each button, screen pixels from the top-left.
    struct ButtonRect {
        std::string label;
        float x = 0, y = 0, width = 0, height = 0;
    };
    const std::vector<ButtonRect>& buttonRects() const { return buttonRects_; }

private:
    Engine& engine_;
    ImGuiContext* context_ = nullptr;
    std::vector<ButtonRect> buttonRects_;
    float mouseX_ = -1.0f, mouseY_ = -1.0f;
    bool mouseInside_ = false;
    bool mouseDown_[3] = {false, false, false};
    bool mousePressed_[3] = {false, false, false};  // went down since the last frame
    float wheel_ = 0.0f;
    bool wantsMouse_ = false;
};

}  // namespace Velmora
