/*
 * Converts screen orientations to and from their names and steps through them by quarter turns.
 * Both lookups scan kNames, so a new orientation needs a row there as well as a case in
 * NextOrientation.
 */
#include "platform/Screen.h"

#include <array>
#include <utility>

namespace Velmora {

namespace {
constexpr std::array<std::pair<ScreenOrientation, std::string_view>, 4> kNames{{
    {ScreenOrientation::Portrait, "Portrait"},
    {ScreenOrientation::PortraitUpsideDown, "PortraitUpsideDown"},
    {ScreenOrientation::LandscapeLeft, "LandscapeLeft"},
    {ScreenOrientation::LandscapeRight, "LandscapeRight"},
}};
}  // namespace

std::string_view OrientationName(ScreenOrientation orientation) {
    for (const auto& [value, name] : kNames) {
        if (value == orientation) return name;
    }
    return "Unknown";
}

// The comparison is exact and case-sensitive: "Portrait" matches, "portrait" gives nullopt.
std::optional<ScreenOrientation> ParseOrientation(std::string_view name) {
    for (const auto& [value, text] : kNames) {
        if (text == name) return value;
    }
    return std::nullopt;
}

ScreenOrientation NextOrientation(ScreenOrientation o) {
    switch (o) {
        case ScreenOrientation::Portrait:
            return ScreenOrientation::LandscapeLeft;
        case ScreenOrientation::LandscapeLeft:
            return ScreenOrientation::PortraitUpsideDown;
        case ScreenOrientation::PortraitUpsideDown:
            return ScreenOrientation::LandscapeRight;
        case ScreenOrientation::LandscapeRight:
            return ScreenOrientation::Portrait;
    }
    // Reached only by a value outside the four enumerators, such as a cast integer. Without a
    // default label, compilers can warn about an enumerator that has no case.
    return ScreenOrientation::Portrait;
}

}  // namespace Velmora
