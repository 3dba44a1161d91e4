/*
 * Turns a shared virtual device from keyboard and mouse input. HandleInput only records held keys
 * and sums up drags; BeginFrame converts them to degrees and calls Turn once, and Attitude reads
 * the result back from the device. Other holders of the same device therefore see the same turn.
 */
#include "platform/sensors/SimulatedGyroscope.h"

#include <type_traits>
#include <utility>

#include "platform/Engine.h"

namespace Velmora {

SimulatedGyroscope::SimulatedGyroscope(std::shared_ptr<VirtualDevice> device)
    : device_(device ? std::move(device) : std::make_shared<VirtualDevice>()) {}

Quat SimulatedGyroscope::Attitude() const {
    return enabled_ ? device_->attitude() : IdentityQuat();
}

void SimulatedGyroscope::BeginFrame(const FrameTime& time) {
    // Key turning scales with frame time: 45 degrees per second over 0.02 s is 0.9 degrees.
    const float step = degreesPerSecond * static_cast<float>(time.deltaTime);
    const auto axis = [step](bool plus, bool minus) {
        // Opposite keys held together cancel out.
        return (plus ? step : 0.0f) - (minus ? step : 0.0f);
    };
    const float yaw = axis(yawRight_, yawLeft_) + dragX_ * degreesPerPixel;
    // The vertical drag is subtracted, so a dy of -10 pixels at 0.2 degrees each pitches the view
    // up by 2 degrees.
    const float pitch = axis(pitchUp_, pitchDown_) - dragY_ * degreesPerPixel;
    const float roll = axis(rollRight_, rollLeft_);
    // A drag is a distance already covered, so it is used once; held keys stay set until their
    // release event arrives.
    dragX_ = dragY_ = 0.0f;
    if (yaw != 0.0f || pitch != 0.0f || roll != 0.0f) device_->Turn(yaw, pitch, roll);
}

void SimulatedGyroscope::HandleInput(const InputEvent& event) {
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        const bool down = key->pressed;
        switch (key->key) {
            case Key::Left:
            case Key::A:
                yawLeft_ = down;
                break;
            case Key::Right:
            case Key::D:
                yawRight_ = down;
                break;
            case Key::Up:
            case Key::W:
                pitchUp_ = down;
                break;
            case Key::Down:
            case Key::S:
                pitchDown_ = down;
                break;
            case Key::Q:
                rollLeft_ = down;
                break;
            case Key::E:
                rollRight_ = down;
                break;
            default:
                break;
        }
    } else if (const auto* move = std::get_if<MouseMoveEvent>(&event)) {
        // Motion without the left button is dropped, not saved for a later drag.
        if (move->leftDown) {
            dragX_ += move->dx;
            dragY_ += move->dy;
        }
    }
}

void SimulatedGyroscope::ReleaseAll() {
    // Needed when release events may not arrive, since a key left set would turn the device every
    // frame.
    yawLeft_ = yawRight_ = pitchUp_ = pitchDown_ = rollLeft_ = rollRight_ = false;
    dragX_ = dragY_ = 0.0f;
}

void ConnectToInput(Engine& engine, SimulatedGyroscope& gyroscope) {
    engine.onInput.AddListener([&gyroscope](const InputEvent& e) { gyroscope.HandleInput(e); });
}

}  // namespace Velmora
