#include "platform/FramePacer.h"

namespace Velmora {

FramePacer::FramePacer(double fps) : fps_(fps > 0.0 ? fps : 0.0) {}

double FramePacer::WaitBeforeFrame(double now) {
    if (fps_ == 0.0) return 0.0;
    const double period = 1.0 / fps_;
    if (!started_ || now > next_) {
        // The first frame, or a late one: it starts now and the grid restarts from it.
        started_ = true;
        next_ = now + period;
        return 0.0;
    }
    const double start = next_;
    next_ += period;
    return start - now;
}

}  // namespace Velmora
