/*
 * Turns angular rates into an attitude by multiplying small rotations onto it. BeginFrame applies
 * the stored rates over the frame's time, while AddSample applies a sample with its own duration
 * at once; both go through IntegrateRates and do nothing while disabled.
 */
#include "platform/sensors/IntegratingGyroscope.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace Velmora {

Quat IntegrateRates(const Quat& attitude, const Vec3& ratesRadPerSecond, double seconds) {
    if (!std::isfinite(seconds) || seconds < 0.0) {
        throw std::invalid_argument("IntegrateRates: the duration must be finite and >= 0, got " +
                                    std::to_string(seconds));
    }
    const glm::dvec3 rates(ratesRadPerSecond);
    if (!std::isfinite(rates.x) || !std::isfinite(rates.y) || !std::isfinite(rates.z)) {
        throw std::invalid_argument("IntegrateRates: the rates must be finite");
    }
    const double angle = glm::length(rates) * seconds;
    // No turn means no axis: normalising a zero rate vector would divide by zero.
    if (angle == 0.0) return attitude;
    // Rates are about the device's own axes, so the step rotation applies on the right.
    const glm::dvec3 axis = glm::normalize(rates);
    // A quaternion holds half the angle: 1.5708 rad/s about z for 1 s is a 90 degree turn, so w
    // and z are both about 0.707.
    const double s = std::sin(angle / 2.0);
    const glm::dquat step(std::cos(angle / 2.0), axis.x * s, axis.y * s, axis.z * s);
    return Quat(glm::normalize(glm::dquat(attitude) * step));
}

void IntegratingGyroscope::SetEnabled(bool enabled) {
    // Only the change from off to on resets the attitude; enabling again while on keeps what has
    // been integrated.
    if (enabled && !enabled_) {
        const float length = glm::length(initialAttitude);
        // Written as a negated comparison so that a NaN length is rejected too.
        if (!(length > 0.0f) || !std::isfinite(length)) {
            throw std::invalid_argument(
                "IntegratingGyroscope: initialAttitude must be a finite, non-zero quaternion");
        }
        attitude_ = initialAttitude / length;
    }
    // Set after the check, so a throw leaves the gyroscope disabled.
    enabled_ = enabled;
}

void IntegratingGyroscope::BeginFrame(const FrameTime& time) {
    // A clock that stalls or jumps back gives no turn rather than an error in the frame start.
    if (!enabled_ || !(time.deltaTime > 0.0) || !std::isfinite(time.deltaTime)) return;
    attitude_ = IntegrateRates(attitude_, rates_, time.deltaTime);
}

void IntegratingGyroscope::SetRates(const Vec3& ratesRadPerSecond) {
    if (!std::isfinite(ratesRadPerSecond.x) || !std::isfinite(ratesRadPerSecond.y) ||
        !std::isfinite(ratesRadPerSecond.z)) {
        throw std::invalid_argument("IntegratingGyroscope::SetRates: the rates must be finite");
    }
    rates_ = ratesRadPerSecond;
}

void IntegratingGyroscope::AddSample(const Vec3& ratesRadPerSecond, double seconds) {
    if (enabled_) attitude_ = IntegrateRates(attitude_, ratesRadPerSecond, seconds);
}

}  // namespace Velmora
