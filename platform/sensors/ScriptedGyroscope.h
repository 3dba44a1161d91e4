#pragma once
// A gyroscope for tests: the attitude is whatever the test sets, directly or per engine frame.
// Implements Gyroscope; records how often it was switched on and off.
#include <functional>

#include "platform/Gyroscope.h"

namespace Velmora {

class ScriptedGyroscope : public Gyroscope {
public:
    // When set, BeginFrame sets the attitude to attitudeAt(time) (normalised). Unset: the attitude
    // stays what SetAttitude gave.
    std::function<Quat(const FrameTime&)> attitudeAt;

    void SetEnabled(bool enabled) override;
    bool enabled() const override { return enabled_; }
    // The scripted attitude while enabled, the identity while disabled.
    Quat Attitude() const override { return enabled_ ? attitude_ : IdentityQuat(); }
    void BeginFrame(const FrameTime& time) override;

    // Sets the attitude (normalised here) until the next change. Throws std::invalid_argument for
    // a zero or non-finite quaternion.
    void SetAttitude(const Quat& attitude);
    // The attitude as scripted, whether or not the gyroscope is enabled.
    const Quat& scriptedAttitude() const { return attitude_; }

    int enableCount() const { return enableCount_; }    // SetEnabled(true) calls
    int disableCount() const { return disableCount_; }  // SetEnabled(false) calls

private:
    bool enabled_ = false;
    Quat attitude_ = IdentityQuat();
    int enableCount_ = 0;
    int disableCount_ = 0;
};

}  // namespace Velmora
