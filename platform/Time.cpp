/*
 * Measures seconds on the steady clock from the first call, which itself returns zero.
 */
#include "platform/Time.h"

namespace Velmora {

double RealClock::TimeAtFrame(std::int64_t) {
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
        start_ = now;
        started_ = true;
    }
    return std::chrono::duration<double>(now - start_).count();
}

}  // namespace Velmora
