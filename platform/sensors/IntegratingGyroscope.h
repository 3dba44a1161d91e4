#pragma once
// Turns angular rates into an attitude, for gyroscopes that only report rates (game controllers,
// the simulated device). Rates are in radians per second about the right-handed device axes
// (x right, y up along the device, z out of its screen), as SDL and phone sensors report them.
#include "platform/Gyroscope.h"
#include "platform/Math.h"

namespace Velmora {

// The attitude after turning at constant `ratesRadPerSecond` (device axes) for `seconds`, from
// `attitude`: attitude * exp(rates * seconds / 2), exact for constant rates and renormalised.
// Throws std::invalid_argument for non-finite rates or a negative or non-finite duration.
Quat IntegrateRates(const Quat& attitude, const Vec3& ratesRadPerSecond, double seconds);

// A Gyroscope whose attitude is integrated from rates given to it. The backend either feeds
// samples with their own durations (AddSample), or sets the latest rates (SetRates), which
// BeginFrame integrates over the frame's deltaTime. Nothing is integrated while disabled;
// switching it on starts again from `initialAttitude`.
class IntegratingGyroscope : public Gyroscope {
public:
    // The attitude at switch-on. The identity is a device lying flat, screen up.
    Quat initialAttitude = IdentityQuat();

    void SetEnabled(bool enabled) override;
    bool enabled() const override { return enabled_; }
    // The integrated attitude while enabled, the identity while disabled.
    Quat Attitude() const override { return enabled_ ? attitude_ : IdentityQuat(); }
    void BeginFrame(const FrameTime& time) override;

    // Rates held until changed, integrated in every BeginFrame (rad/s, device axes).
    void SetRates(const Vec3& ratesRadPerSecond);
    const Vec3& rates() const { return rates_; }
    // Integrates one sample at once (ignored while disabled).
    void AddSample(const Vec3& ratesRadPerSecond, double seconds);

private:
    bool enabled_ = false;
    Quat attitude_ = IdentityQuat();
    Vec3 rates_{0.0f, 0.0f, 0.0f};
};

}  // namespace Velmora
