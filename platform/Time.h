#pragma once
// Scene time. The engine reads its clock once at the start of every frame; everything in that
// frame sees the same time. Real time in the application, exact steps in tests and headless runs.
#include <chrono>
#include <cstdint>

namespace Velmora {

struct FrameTime {
    std::int64_t frame = 0;  // 0 for the first frame the engine steps
    double time = 0.0;       // scene time in seconds at the start of this frame
    double deltaTime = 0.0;  // seconds since the previous frame (0 in the first)
};

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds of scene time at the start of frame `frame` (called once per frame, frames
    // increasing).
    virtual double TimeAtFrame(std::int64_t frame) = 0;
};

// Exact steps: frame n is at n * step seconds (computed from n, so nothing accumulates).
class SteppedClock : public Clock {
public:
    explicit SteppedClock(double stepSeconds = 1.0 / 30.0) : step_(stepSeconds) {}
    double TimeAtFrame(std::int64_t frame) override { return static_cast<double>(frame) * step_; }
    double step() const { return step_; }

private:
    double step_;
};

// Wall-clock time since the first frame.
class RealClock : public Clock {
public:
    double TimeAtFrame(std::int64_t frame) override;

private:
    std::chrono::steady_clock::time_point start_{};
    bool started_ = false;
};

}  // namespace Velmora
