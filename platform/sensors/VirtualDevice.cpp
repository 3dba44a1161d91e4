#include "platform/sensors/VirtualDevice.h"

#include <cmath>
#include <stdexcept>

namespace Velmora {

namespace {

// (axis * sin(a/2), cos(a/2)), degrees.
Quat Rotation(float degrees, const Vec3& axis) {
    return glm::angleAxis(glm::radians(degrees), glm::normalize(axis));
}

Quat Normalised(const Quat& q, const char* what) {
    const float length = glm::length(q);
    if (!(length > 0.0f) || !std::isfinite(length)) {
        throw std::invalid_argument(std::string(what) + ": expected a finite, non-zero quaternion");
    }
    return q / length;
}

}  // namespace

Quat CameraRotationFromAttitude(const Quat& attitude) {
    return Rotation(90.0f, {1, 0, 0}) * attitude * Rotation(180.0f, {0, 0, 1});
}

Quat AttitudeFromCameraRotation(const Quat& cameraRotation) {
    return glm::inverse(Rotation(90.0f, {1, 0, 0})) * cameraRotation *
           glm::inverse(Rotation(180.0f, {0, 0, 1}));
}

Quat UprightAttitude() { return AttitudeFromCameraRotation(IdentityQuat()); }

void VirtualDevice::SetAttitude(const Quat& attitude) {
    attitude_ = Normalised(attitude, "VirtualDevice::SetAttitude");
}

void VirtualDevice::SetCameraRotation(const Quat& cameraRotation) {
    attitude_ =
        AttitudeFromCameraRotation(Normalised(cameraRotation, "VirtualDevice::SetCameraRotation"));
}

void VirtualDevice::Turn(float yawDegrees, float pitchDegrees, float rollDegrees) {
    // In the left-handed scene a positive turn about +y swings +z towards +x (right), about +x
    // swings +z down, about +z swings +x up.
    const Quat r = Rotation(yawDegrees, {0, 1, 0}) * CameraRotation() *
                   Rotation(-pitchDegrees, {1, 0, 0}) * Rotation(-rollDegrees, {0, 0, 1});
    attitude_ = glm::normalize(AttitudeFromCameraRotation(r));
}

}  // namespace Velmora
