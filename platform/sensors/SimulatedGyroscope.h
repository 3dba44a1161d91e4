#pragma once
// A gyroscope for machines without one: the user turns the shared VirtualDevice with keys or
// mouse drags, and the gyroscope reports the device's attitude. With a SyntheticCamera filming
// from the same device, the picture turns with it.
//
// Keys, while held (at `degreesPerSecond`): Left / A and Right / D yaw the view, Up / W and
// Down / S pitch it, Q and E roll the device counter-clockwise and clockwise. A mouse drag with
// the left button turns the view by `degreesPerPixel` per pixel (drag right: look right; drag
// up: look up). Input only changes what is held or dragged; the device turns in BeginFrame,
// by the frame's deltaTime, so the turn is the same at any frame rate.
//
// The device turns whether or not the gyroscope is enabled (the phone moves either way); only
// the reported attitude is the identity while disabled.
#include <memory>

#include "platform/Gyroscope.h"
#include "platform/Input.h"
#include "platform/sensors/VirtualDevice.h"

namespace Velmora {

class Engine;

class SimulatedGyroscope : public Gyroscope {
public:
    // Shares `device` (a new upright one when null).
    explicit SimulatedGyroscope(std::shared_ptr<VirtualDevice> device = nullptr);

    float degreesPerSecond = 45.0f;  // key turning rate
    float degreesPerPixel = 0.2f;    // mouse-drag turning

    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    bool enabled() const override { return enabled_; }
    Quat Attitude() const override;
    void BeginFrame(const FrameTime& time) override;

    // Takes one input event (keys and mouse motion; others are ignored).
    void HandleInput(const InputEvent& event);
    // Releases every held key (for example when the window loses focus).
    void ReleaseAll();

    const std::shared_ptr<VirtualDevice>& device() const { return device_; }

private:
    std::shared_ptr<VirtualDevice> device_;
    bool enabled_ = false;
    // Held keys: + and - for each of yaw, pitch, roll.
    bool yawLeft_ = false, yawRight_ = false;
    bool pitchUp_ = false, pitchDown_ = false;
    bool rollLeft_ = false, rollRight_ = false;
    // Drag accumulated since the last BeginFrame, pixels.
    float dragX_ = 0.0f, dragY_ = 0.0f;
};

// Routes the engine's input events to `gyroscope`. The gyroscope must outlive the engine's input
// handling (the engine keeps the listener).
void ConnectToInput(Engine& engine, SimulatedGyroscope& gyroscope);

}  // namespace Velmora
