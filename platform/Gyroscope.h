#pragma once
// The device gyroscope: switched on and off, read as an attitude. Backends: SDL game-controller
// gyroscopes (rates integrated), a simulated one (keys or mouse), a scripted one for tests.
#include "platform/Math.h"
#include "platform/Time.h"

namespace Velmora {

class Gyroscope {
public:
    virtual ~Gyroscope() = default;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool enabled() const = 0;
    // The device's orientation as a unit quaternion (x, y, z, w) in the backend's reference frame
    // (right-handed device frame, like phone sensors). The identity while disabled or unknown.
    virtual Quat Attitude() const = 0;
    // Called by the engine at the start of every frame (integration, scripted values).
    virtual void BeginFrame(const FrameTime& time) = 0;
};

}  // namespace Velmora
