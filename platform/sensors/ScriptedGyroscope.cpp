/*
 * Reports an attitude supplied by the caller. BeginFrame passes the result of attitudeAt, when
 * set, through SetAttitude, so both routes get the same check and normalisation, even while
 * disabled.
 */
#include "platform/sensors/ScriptedGyroscope.h"

#include <cmath>
#include <stdexcept>

namespace Velmora {

void ScriptedGyroscope::SetEnabled(bool enabled) {
    // Counts calls, not changes, so enabling twice in a row adds two.
    ++(enabled ? enableCount_ : disableCount_);
    enabled_ = enabled;
}

void ScriptedGyroscope::BeginFrame(const FrameTime& time) {
    if (attitudeAt) SetAttitude(attitudeAt(time));
}

void ScriptedGyroscope::SetAttitude(const Quat& attitude) {
    const float length = glm::length(attitude);
    if (!(length > 0.0f) || !std::isfinite(length)) {
        throw std::invalid_argument(
            "ScriptedGyroscope: the attitude must be a finite, non-zero quaternion");
    }
    attitude_ = attitude / length;
}

}  // namespace Velmora
