#pragma once
// Screen-space user interface that a scene declares: buttons and text panels. The UI backend draws
// those on active objects every frame; a press reaches the engine as a ButtonPressEvent and the
// handler runs in the input phase of the next frame. The headless backend presses buttons by label.
#include <functional>
#include <string>
#include <vector>

#include "platform/Component.h"

namespace Velmora {

struct Button {
    std::string label;
    std::function<void()> onClick;
};

enum class UiAnchor { Top, Bottom, Left, Right, Center };

// A group of buttons placed along one edge of the screen (or centred, for menus).
class ButtonPanel : public ComponentOf<ButtonPanel> {
public:
    std::string title;  // optional heading drawn above the buttons
    UiAnchor anchor = UiAnchor::Bottom;
    std::vector<Button> buttons;
};

// A scrollable block of text (licence texts, help).
class TextPanel : public ComponentOf<TextPanel> {
public:
    std::string title;
    std::string text;
};

}  // namespace Velmora
