#pragma once
// A button press scheduled for a frame of a headless run: "press LABEL before frame FRAME".
#include <string>
#include <string_view>

namespace Velmora {

struct ScriptedPress {
    std::string label;
    int frame = 0;  // 0-based, counted from the start of the run
    friend bool operator==(const ScriptedPress&, const ScriptedPress&) = default;
};

// Parses "LABEL@FRAME" (the last '@' separates; labels may contain '@'). Throws
// std::invalid_argument with a message quoting the text when the label is empty or FRAME is not a
// non-negative whole number.
ScriptedPress ParseScriptedPress(std::string_view text);

}  // namespace Velmora
