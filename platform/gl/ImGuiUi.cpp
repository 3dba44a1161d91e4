/*
 * Draws the scene's button and text panels with Dear ImGui and feeds button presses back to the
 * engine as input events. The mouse setters only store state between frames; Draw copies it into
 * ImGui, works out the metrics from the screen size, and places panels in a fixed order: top and
 * bottom strips, side strips, centred menus, then text. Each strip adds to the shared insets,
 * which push the next strip inwards and bound what is left for the text panels. LayOut computes a
 * panel's size and button positions beforehand, because the window must be sized before it is
 * begun.
 */
#include "platform/gl/ImGuiUi.h"

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "platform/Engine.h"
#include "platform/Input.h"
#include "platform/Ui.h"

namespace Velmora {
namespace {

// A clear sans-serif face where Debian has it; ImGui's built-in bitmap font otherwise.
constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Screen space taken by the strips laid out so far, pixels from each edge.
struct Insets {
    // A strip adds its own size plus one margin to its edge, so the next strip on that edge starts
    // beyond it.
    float top = 0, bottom = 0, left = 0, right = 0;
};

struct Metrics {
    float font = 0;
    float buttonHeight = 0;
    float minButtonWidth = 0;
    float spacing = 0;
    float padding = 0;
    float margin = 0;
};

// A panel's buttons relative to its window's top-left corner.
struct PanelLayout {
    ImVec2 size;
    ImVec2 titlePosition;
    float titleWidth = 0;
    std::vector<ImVec2> positions;
    std::vector<ImVec2> sizes;
};

constexpr ImGuiWindowFlags kStripFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

bool IsHorizontal(UiAnchor anchor) { return anchor == UiAnchor::Top || anchor == UiAnchor::Bottom; }

// Horizontal strips fill rows up to `maxWidth` and wrap; vertical strips and menus stack buttons
// of one common width.
PanelLayout LayOut(const ButtonPanel& panel, const Metrics& m, float maxWidth, float minWidth) {
    PanelLayout layout;
    // A title wider than the strip (a message on a narrow screen) wraps onto more lines.
    const float wrapWidth = std::max(maxWidth - 2.0f * m.padding, m.minButtonWidth);
    const ImVec2 titleSize =
        panel.title.empty() ? ImVec2(0.0f, 0.0f)
                            : ImGui::CalcTextSize(panel.title.c_str(), nullptr, false, wrapWidth);
    const float titleHeight = panel.title.empty() ? 0.0f : titleSize.y + m.spacing;
    const float titleWidth = titleSize.x;
    std::vector<float> widths;
    for (const Button& button : panel.buttons) {
        widths.push_back(std::max(ImGui::CalcTextSize(button.label.c_str()).x + 2.0f * m.font,
                                  m.minButtonWidth));
    }
    float contentWidth = titleWidth;
    float contentHeight = titleHeight;
    if (IsHorizontal(panel.anchor)) {
        const float innerMax = std::max(maxWidth - 2.0f * m.padding, m.minButtonWidth);
        std::vector<std::pair<std::size_t, std::size_t>> rows;  // [first, last) button of each row
        std::vector<float> rowWidths;
        float x = 0;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            // A button starts a new row when it would pass innerMax; with innerMax 300 and buttons
            // of 200, each gets its own row. A button wider than innerMax still gets a row to
            // itself.
            if (rows.empty() || (x > 0 && x + widths[i] > innerMax)) {
                rows.push_back({i, i});
                rowWidths.push_back(0);
                x = 0;
            }
            if (x > 0) x += m.spacing;
            x += widths[i];
            rows.back().second = i + 1;
            rowWidths.back() = x;
        }
        for (float w : rowWidths) contentWidth = std::max(contentWidth, w);
        layout.positions.resize(widths.size());
        layout.sizes.resize(widths.size());
        float y = titleHeight;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            // Centres the row in the panel: a 300 pixel row in 400 pixels of content starts 50
            // pixels in.
            float rowX = (contentWidth - rowWidths[r]) * 0.5f;
            for (std::size_t i = rows[r].first; i < rows[r].second; ++i) {
                layout.positions[i] = ImVec2(m.padding + rowX, m.padding + y);
                layout.sizes[i] = ImVec2(widths[i], m.buttonHeight);
                rowX += widths[i] + m.spacing;
            }
            y += m.buttonHeight + (r + 1 < rows.size() ? m.spacing : 0.0f);
        }
        contentHeight = y;
    } else {
        float width = minWidth;
        for (float w : widths) width = std::max(width, w);
        // A long title widens the panel but not the buttons, which keep their common width and are
        // centred below it.
        contentWidth = std::max(contentWidth, width);
        float y = titleHeight;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            if (i > 0) y += m.spacing;
            layout.positions.push_back(
                ImVec2(m.padding + (contentWidth - width) * 0.5f, m.padding + y));
            layout.sizes.push_back(ImVec2(width, m.buttonHeight));
            y += m.buttonHeight;
        }
        contentHeight = y;
    }
    layout.size = ImVec2(contentWidth + 2.0f * m.padding, contentHeight + 2.0f * m.padding);
    layout.titlePosition = ImVec2(m.padding + (contentWidth - titleWidth) * 0.5f, m.padding);
    layout.titleWidth = titleWidth;
    return layout;
}

template <class T>
std::vector<T*> ActiveComponents(const Scene& scene) {
    std::vector<T*> all = scene.FindComponents<T>();
    // erase_if keeps the order of the rest; that order decides which strip lies nearest its edge
    // and how text panels stack.
    std::erase_if(all, [](T* c) { return !c->object().activeInHierarchy(); });
    return all;
}

// Sets what stays the same at every scale; Draw sets paddings and spacings each frame. Acts on the
// current ImGui context, so the constructor makes its own current first.
void ApplyStyle() {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 8.0f;
    style.FrameRounding = 6.0f;
    style.WindowBorderSize = 0.0f;
    style.FrameBorderSize = 0.0f;
    style.Colors[ImGuiCol_WindowBg] = ImVec4(0.06f, 0.07f, 0.09f, 0.62f);
    style.Colors[ImGuiCol_Button] = ImVec4(0.16f, 0.38f, 0.68f, 0.92f);
    style.Colors[ImGuiCol_ButtonHovered] = ImVec4(0.24f, 0.50f, 0.84f, 1.0f);
    style.Colors[ImGuiCol_ButtonActive] = ImVec4(0.10f, 0.28f, 0.54f, 1.0f);
    style.Colors[ImGuiCol_Text] = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
}

}  // namespace

// Needs the GL context current, since the backend is started here. The previous ImGui context is
// remembered only for the failure path; on success the new one stays current.
ImGuiUi::ImGuiUi(Engine& engine) : engine_(engine) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no files behind the user's back
    io.LogFilename = nullptr;
    ApplyStyle();
    if (std::filesystem::exists(kFontFile)) {
        io.Fonts->AddFontFromFileTTF(kFontFile, kFontSize);
    } else {
        ImFontConfig config;
        config.SizePixels = kFontSize;
        io.Fonts->AddFontDefault(&config);
    }
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
        ImGui::DestroyContext(context_);
        ImGui::SetCurrentContext(previous);
        throw std::runtime_error("Dear ImGui's OpenGL 3 backend failed to start");
    }
}

ImGuiUi::~ImGuiUi() {
    ImGui::SetCurrentContext(context_);
    // The backend goes first: it needs the GL context to delete its objects, and keeps its data in
    // the ImGui context destroyed next.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(context_);
}

void ImGuiUi::SetMousePosition(float x, float y) {
    mouseX_ = x;
    mouseY_ = y;
    mouseInside_ = true;
}

void ImGuiUi::SetMouseOutside() { mouseInside_ = false; }

void ImGuiUi::SetMouseButton(int button, bool down) {
    if (button < 0 || button > 2) return;
    mouseDown_[button] = down;
    // Stays set until the next Draw, even if the button is released before then.
    if (down) mousePressed_[button] = true;
}

void ImGuiUi::AddMouseWheel(float steps) { wheel_ += steps; }

void ImGuiUi::Draw(const Scene& scene, const Screen& screen) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    const float W = static_cast<float>(screen.width);
    const float H = static_cast<float>(screen.height);
    io.DisplaySize = ImVec2(W, H);
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    const double delta = engine_.frameTime().deltaTime;
    // ImGui expects a positive time step, so a zero one, as on a frame where no time passes, is
    // replaced by 1/30 s.
    io.DeltaTime = delta > 0.0 ? static_cast<float>(delta) : 1.0f / 30.0f;
    // -FLT_MAX is ImGui's value for no mouse, so nothing is hovered.
    io.MousePos = mouseInside_ ? ImVec2(mouseX_, mouseY_) : ImVec2(-FLT_MAX, -FLT_MAX);
    for (int i = 0; i < 3; ++i) {
        // A click shorter than a frame is still seen as held for one frame.
        io.MouseDown[i] = mouseDown_[i] || mousePressed_[i];
        // Cleared after one use: a press and release between two frames shows as down now and up
        // in the next Draw, and that release is what makes ImGui report a click.
        mousePressed_[i] = false;
    }
    io.MouseWheel = wheel_;
    wheel_ = 0.0f;

    // A positive scale is used as it is; otherwise the shorter side decides, with 720 pixels as 1.
    // A 1920 x 1080 screen gives 1.5, and 640 x 360 gives 0.5, raised to 0.6.
    const float s = scale > 0.0f ? scale : std::clamp(std::min(W, H) / 720.0f, 0.6f, 2.0f);
    io.FontGlobalScale = s;
    Metrics m;
    m.font = kFontSize * s;
    m.buttonHeight = 2.0f * m.font;
    m.minButtonWidth = 5.0f * m.font;
    m.spacing = 0.4f * m.font;
    m.padding = 0.4f * m.font;
    m.margin = 0.5f * m.font;
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(m.padding, m.padding);
    style.ItemSpacing = ImVec2(m.spacing, m.spacing);
    style.FramePadding = ImVec2(0.3f * m.font, 0.2f * m.font);
    style.ScrollbarSize = 0.7f * m.font;

    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    buttonRects_.clear();

    const std::vector<ButtonPanel*> panels = ActiveComponents<ButtonPanel>(scene);
    Insets insets;
    int windowIndex = 0;
    // Draws one panel and returns the size it really took, whose height may differ from the
    // layout's; the strips add that to the insets. The pivot says which point of the window lies
    // on position, (0.5, 1) being the middle of its bottom edge.
    auto drawPanel = [&](const ButtonPanel& panel, ImVec2 position, ImVec2 pivot,
                         const PanelLayout& layout, float maxHeight) {
        ImVec2 size = layout.size;
        ImGuiWindowFlags flags = kStripFlags;
        if (size.y > maxHeight) {
            // Too tall for the space left: the window is cut down and scrolls, but keeps room for
            // at least one button.
            size.y = std::max(maxHeight, m.buttonHeight + 2.0f * m.padding);
        } else {
            flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
        }
        ImGui::SetNextWindowPos(position, ImGuiCond_Always, pivot);
        ImGui::SetNextWindowSize(size, ImGuiCond_Always);
        // The ## prefix makes the text an id without a visible label, and the counter keeps the
        // ids apart within a frame.
        const std::string name = "##buttons" + std::to_string(windowIndex++);
        if (ImGui::Begin(name.c_str(), nullptr, flags)) {
            if (!panel.title.empty()) {
                ImGui::SetCursorPos(layout.titlePosition);
                // Wrapped where the layout measured it (a pixel of slack for rounding).
                ImGui::PushTextWrapPos(layout.titlePosition.x + layout.titleWidth + 1.0f);
                ImGui::TextUnformatted(panel.title.c_str());
                ImGui::PopTextWrapPos();
            }
            for (std::size_t i = 0; i < panel.buttons.size(); ++i) {
                const std::string& label = panel.buttons[i].label;
                ImGui::SetCursorPos(layout.positions[i]);
                // The index keeps two buttons with the same label apart; ImGui derives ids from
                // labels.
                ImGui::PushID(static_cast<int>(i));
                const bool pressed = ImGui::Button(label.c_str(), layout.sizes[i]);
                ImGui::PopID();
                const ImVec2 min = ImGui::GetItemRectMin();
                const ImVec2 max = ImGui::GetItemRectMax();
                buttonRects_.push_back({label, min.x, min.y, max.x - min.x, max.y - min.y});
                if (pressed) engine_.PostInput(ButtonPressEvent{label});
            }
        }
        // End must follow every Begin, also when Begin returned false.
        ImGui::End();
        return size;
    };

    // Edge strips first, top and bottom across the whole width, then left and right between them.
    for (const ButtonPanel* panel : panels) {
        if (!IsHorizontal(panel->anchor)) continue;
        const PanelLayout layout = LayOut(*panel, m, W - 2.0f * m.margin, 0.0f);
        const float maxHeight = H - insets.top - insets.bottom - 2.0f * m.margin;
        if (panel->anchor == UiAnchor::Bottom) {
            // With H 720, a margin of 10 and strips 60 high, the first strip ends at 710 and
            // raises the inset to 70, so the second ends at 640.
            const ImVec2 size = drawPanel(*panel, ImVec2(W * 0.5f, H - m.margin - insets.bottom),
                                          ImVec2(0.5f, 1.0f), layout, maxHeight);
            insets.bottom += size.y + m.margin;
        } else {
            const ImVec2 size = drawPanel(*panel, ImVec2(W * 0.5f, m.margin + insets.top),
                                          ImVec2(0.5f, 0.0f), layout, maxHeight);
            insets.top += size.y + m.margin;
        }
    }
    for (const ButtonPanel* panel : panels) {
        if (panel->anchor != UiAnchor::Left && panel->anchor != UiAnchor::Right) continue;
        const PanelLayout layout = LayOut(*panel, m, W, 0.0f);
        const float maxHeight = H - insets.top - insets.bottom - 2.0f * m.margin;
        // Centre of the space between the strips: insets of 70 above and 0 below with H 720 give
        // 395.
        const float middle = (insets.top + (H - insets.bottom)) * 0.5f;
        if (panel->anchor == UiAnchor::Left) {
            const ImVec2 size = drawPanel(*panel, ImVec2(m.margin + insets.left, middle),
                                          ImVec2(0.0f, 0.5f), layout, maxHeight);
            insets.left += size.x + m.margin;
        } else {
            const ImVec2 size = drawPanel(*panel, ImVec2(W - m.margin - insets.right, middle),
                                          ImVec2(1.0f, 0.5f), layout, maxHeight);
            insets.right += size.x + m.margin;
        }
    }
    // Set before the centred menus and text panels are drawn: they reserve no edge, so they do not
    // count as insets.
    engine_.screen().uiInsets = {insets.top, insets.bottom, insets.left, insets.right};
    for (const ButtonPanel* panel : panels) {
        if (panel->anchor != UiAnchor::Center) continue;
        const PanelLayout layout = LayOut(*panel, m, W, 0.3f * W);
        drawPanel(*panel, ImVec2(W * 0.5f, H * 0.5f), ImVec2(0.5f, 0.5f), layout,
                  H - 2.0f * m.margin);
    }

    // Text panels share the rest of the screen, one above the other.
    const std::vector<TextPanel*> texts = ActiveComponents<TextPanel>(scene);
    if (!texts.empty()) {
        const float left = insets.left + m.margin;
        const float top = insets.top + m.margin;
        const float width = std::max(W - insets.right - m.margin - left, m.font);
        const float totalHeight = std::max(H - insets.bottom - m.margin - top, m.font);
        // The gaps between panels come off first: 620 pixels, a margin of 10 and 3 panels give
        // (620 - 20) / 3 = 200 each. The empty check above keeps size() - 1 from wrapping round
        // and the division from being by zero.
        const float height =
            (totalHeight - m.margin * static_cast<float>(texts.size() - 1)) / texts.size();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const TextPanel& panel = *texts[i];
            ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoCollapse |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav;
            if (panel.title.empty()) flags |= ImGuiWindowFlags_NoTitleBar;
            ImGui::SetNextWindowPos(ImVec2(left, top + static_cast<float>(i) * (height + m.margin)),
                                    ImGuiCond_Always);
            ImGui::SetNextWindowSize(ImVec2(width, std::max(height, m.font)), ImGuiCond_Always);
            ImGui::SetNextWindowBgAlpha(0.85f);
            // ImGui takes the id only from ### onwards, so a title that changes keeps the same
            // window and its scroll position.
            const std::string name = panel.title + "###text" + std::to_string(i);
            if (ImGui::Begin(name.c_str(), nullptr, flags)) {
                ImGui::PushTextWrapPos(0.0f);
                ImGui::TextUnformatted(panel.text.data(), panel.text.data() + panel.text.size());
                ImGui::PopTextWrapPos();
            }
            ImGui::End();
        }
    }

    ImGui::Render();
    // Draws into whatever framebuffer is bound, so the caller must bind the target first.
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    wantsMouse_ = io.WantCaptureMouse;
}

}  // namespace Velmora
