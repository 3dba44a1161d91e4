/*
 * Stores one unit attitude and converts it to and from the camera's rotation. Turns are worked out
 * in the camera's frame, where yaw, pitch and roll are simple axes, and then converted back into
 * the stored attitude.
 */
#include "platform/sensors/VirtualDevice.h"

#include <cmath>
#include <stdexcept>

namespace Velmora {

namespace {

Quat Normalised(const Quat& q, const char* what) {
    const float length = glm::length(q);
    if (!(length > 0.0f) || !std::isfinite(length)) {
        throw std::invalid_argument(std::string(what) + ": expected a finite, non-zero quaternion");
    }
    return q / length;
}

}  // namespace

Quat CameraRotationFromAttitude(const Quat& attitude) {
    return AngleAxis(90.0f, {1, 0, 0}) * attitude * AngleAxis(180.0f, {0, 0, 1});
}

Quat AttitudeFromCameraRotation(const Quat& cameraRotation) {
    // Undoes each fixed rotation on the side where it was applied; quaternion products do not
    // commute, so the order matters.
    return glm::inverse(AngleAxis(90.0f, {1, 0, 0})) * cameraRotation *
           glm::inverse(AngleAxis(180.0f, {0, 0, 1}));
}

Quat UprightAttitude() { return AttitudeFromCameraRotation(IdentityQuat()); }

void VirtualDevice::SetAttitude(const Quat& attitude) {
    attitude_ = Normalised(attitude, "VirtualDevice::SetAttitude");
}

void VirtualDevice::SetCameraRotation(const Quat& cameraRotation) {
    attitude_ =
        AttitudeFromCameraRotation(Normalised(cameraRotation, "VirtualDevice::SetCameraRotation"));
}

// Yaw multiplies on the left and so acts about the world's up axis however the device is tilted;
// pitch and roll multiply on the right and act about the camera's own axes.
void VirtualDevice::Turn(float yawDegrees, float pitchDegrees, float rollDegrees) {
    // In the left-handed scene a positive turn about +y swings +z towards +x (right), about +x
    // swings +z down, about +z swings +x up.
    const Quat r = AngleAxis(yawDegrees, {0, 1, 0}) * CameraRotation() *
                   AngleAxis(-pitchDegrees, {1, 0, 0}) * AngleAxis(-rollDegrees, {0, 0, 1});
    // Normalising on every turn stops rounding errors from building up over many frames.
    attitude_ = glm::normalize(AttitudeFromCameraRotation(r));
}

}  // namespace Velmora
