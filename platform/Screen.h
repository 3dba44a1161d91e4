#pragma once
// The device screen: its size in pixels and orientation. Backends set them (window size, the
// launcher's --size/--orientation, a key that turns the virtual device), and the UI backend the
// part of it that its strips cover.
#include <optional>
#include <string_view>

namespace Velmora {

enum class ScreenOrientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

// "Portrait", "PortraitUpsideDown", "LandscapeLeft", "LandscapeRight".
std::string_view OrientationName(ScreenOrientation orientation);
std::optional<ScreenOrientation> ParseOrientation(std::string_view name);
inline bool IsPortrait(ScreenOrientation o) {
    return o == ScreenOrientation::Portrait || o == ScreenOrientation::PortraitUpsideDown;
}
// The next orientation a quarter turn on: Portrait -> LandscapeLeft -> PortraitUpsideDown ->
// LandscapeRight -> Portrait.
ScreenOrientation NextOrientation(ScreenOrientation o);

// Pixels along each edge of the screen.
struct ScreenInsets {
    float top = 0, bottom = 0, left = 0, right = 0;
    friend bool operator==(const ScreenInsets&, const ScreenInsets&) = default;
};

struct Screen {
    int width = 1280;  // pixels
    int height = 720;  // pixels
    ScreenOrientation orientation = ScreenOrientation::LandscapeLeft;
    // What the UI's edge strips covered in the last frame drawn, written by the UI backend (zero
    // without one): screens keep what must stay visible clear of it.
    ScreenInsets uiInsets{};

    float aspect() const { return height > 0 ? static_cast<float>(width) / height : 1.0f; }
};

}  // namespace Velmora
