#include "platform/sdl/WindowOrientation.h"

namespace Velmora {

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
    current_ = width >= height ? lastLandscape_ : lastPortrait_;
    return current_;
}

ScreenOrientation WindowOrientation::Turn() {
    Choose(NextOrientation(current_));
    return current_;
}

}  // namespace Velmora
