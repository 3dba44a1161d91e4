/*
 * Keeps a window's size and its screen orientation in step. Choose records an orientation both as
 * current and as the last of its pair, and ForSize later picks between those two remembered
 * values.
 */
#include "platform/sdl/WindowOrientation.h"

#include <algorithm>
#include <cmath>

namespace Velmora {

WindowSize FitWithin(int width, int height, int maxWidth, int maxHeight) {
    if (width <= maxWidth && height <= maxHeight) return {width, height};
    if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0) {
        return {std::max(1, std::min(width, maxWidth)), std::max(1, std::min(height, maxHeight))};
    }
    // The tighter axis sets the scale: 2000 x 1000 within 1000 x 800 gives min(0.5, 0.8) = 0.5, so
    // 1000 x 500.
    const double scale =
        std::min(static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height);
    return {std::clamp(static_cast<int>(std::floor(width * scale)), 1, maxWidth),
            std::clamp(static_cast<int>(std::floor(height * scale)), 1, maxHeight)};
}

WindowOrientation::WindowOrientation(ScreenOrientation initial) : current_(initial) {
    Choose(initial);
}

void WindowOrientation::Choose(ScreenOrientation orientation) {
    current_ = orientation;
    if (IsPortrait(orientation)) {
        lastPortrait_ = orientation;
    } else {
        lastLandscape_ = orientation;
    }
}

ScreenOrientation WindowOrientation::ForSize(int width, int height) {
    // Does not go through Choose, as a resize only selects a remembered value and changes neither.
    current_ = width >= height ? lastLandscape_ : lastPortrait_;
    return current_;
}

ScreenOrientation WindowOrientation::Turn() {
    Choose(NextOrientation(current_));
    return current_;
}

}  // namespace Velmora
