#pragma once
// Frame-rate cap for a loop that nothing else paces (no vsync: software GL, Xvfb, a virtual
// display): says how long to wait before each frame so that frames start at most `fps` times per
// second. Frames are due on a fixed grid of 1 / fps; a frame that ran late moves the grid to now
// rather than bursting to catch up. Times are seconds on any steady clock, so tests script them.
namespace Velmora {

class FramePacer {
public:
    // `fps` <= 0: no cap, every wait is 0.
    explicit FramePacer(double fps);

    // Seconds to wait, from `now`, before the next frame starts; call once per frame, before it.
    // The frame is then taken to start at now + the returned wait.
    double WaitBeforeFrame(double now);

    double fps() const { return fps_; }

private:
    double fps_;
    double next_ = 0.0;
    bool started_ = false;
};

}  // namespace Velmora
