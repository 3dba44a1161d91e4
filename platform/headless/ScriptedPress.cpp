/*
 * Splits text such as "Play@12" into the label Play and the frame 12, and throws when it is
 * malformed.
 */
#include "platform/headless/ScriptedPress.h"

#include <charconv>
#include <stdexcept>

namespace Velmora {

ScriptedPress ParseScriptedPress(std::string_view text) {
    const auto fail = [&](const char* why) {
        throw std::invalid_argument("press '" + std::string(text) + "': " + why +
                                    " (expected LABEL@FRAME)");
    };
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos) fail("no '@'");
    const std::string_view label = text.substr(0, at);
    const std::string_view number = text.substr(at + 1);
    if (label.empty()) fail("empty label");
    int frame = -1;
    // from_chars stops at the first character that does not belong to the number, so end must
    // reach the end of the text: "5x" is refused. "-1" parses and then fails the sign check; a
    // number too large for int comes back as an error.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), frame);
    if (number.empty() || error != std::errc() || end != number.data() + number.size() ||
        frame < 0) {
        fail("the frame is not a non-negative whole number");
    }
    return ScriptedPress{std::string(label), frame};
}

}  // namespace Velmora
