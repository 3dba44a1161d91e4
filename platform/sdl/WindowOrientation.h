#pragma once
// The virtual device's orientation for a resizable window: landscape while the window is at least
// as wide as it is tall, portrait otherwise. Within each pair (LandscapeLeft / LandscapeRight,
// Portrait / PortraitUpsideDown) it keeps the one last chosen, so resizing never flips the device.
#include "platform/Screen.h"

namespace Velmora {

struct WindowSize {
    int width = 0, height = 0;
};

// The size of a window of width x height, scaled down (aspect kept, at least 1 x 1) so that it
// fits within maxWidth x maxHeight; unchanged when it fits already.
WindowSize FitWithin(int width, int height, int maxWidth, int maxHeight);

class WindowOrientation {
public:
    explicit WindowOrientation(ScreenOrientation initial);

    // Takes an orientation set elsewhere (the launcher, a screen) as current and as its pair's last
    // choice, so turns and resizes continue from what the screen really shows.
    void Set(ScreenOrientation orientation) { Choose(orientation); }
    // The orientation for a window of width x height pixels; becomes current.
    ScreenOrientation ForSize(int width, int height);
    // A quarter turn on (NextOrientation); becomes current and the last choice of its pair.
    ScreenOrientation Turn();
    ScreenOrientation current() const { return current_; }

private:
    void Choose(ScreenOrientation orientation);

    ScreenOrientation current_;
    ScreenOrientation lastLandscape_ = ScreenOrientation::LandscapeLeft;
    ScreenOrientation lastPortrait_ = ScreenOrientation::Portrait;
};

}  // namespace Velmora
