#pragma once
// Input as our own value events. Backends queue them (Engine::PostInput); the engine drains the
// queue at one point of the frame, at its start, and raises Engine::onInput for each.
#include <string>
#include <variant>

namespace Velmora {

enum class Key {
    Escape,
    Left,
    Right,
    Up,
    Down,
    PageUp,
    PageDown,
    Space,
    Tab,
    O,
    R,
    W,
    A,
    S,
    D,
    Q,
    E,
    Other
};

struct KeyEvent {
    Key key = Key::Other;
    bool pressed = true;  // false: released
};
struct MouseMoveEvent {
    float x = 0, y = 0;    // pixels from the top-left of the screen
    float dx = 0, dy = 0;  // motion since the previous event
    bool leftDown = false, rightDown = false;
};
struct ButtonPressEvent {
    std::string label;  // a UI button with this label was pressed
};
struct ResizeEvent {
    int width = 0, height = 0;
};
struct QuitEvent {};

using InputEvent = std::variant<KeyEvent, MouseMoveEvent, ButtonPressEvent, ResizeEvent, QuitEvent>;

}  // namespace Velmora
